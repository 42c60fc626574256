/*
 * Tests the IO stream base class through ScriptedIO. Its reads come from a queue of chunks and its
 * writes are cut to a set size, so readUntil, readLine, readFully, readString and writeAll can be
 * driven through short reads, reads that time out and writes that stall. Bytes that a line read
 * took past its end are kept by the base class and served to later reads before the script. Layer
 * checks forwarding to a next stream. The last tests cover the tables that create streams and
 * register layers by name and side.
 */
#include "base/io.h"

#include "base/socketio.h"
#include "logcapture.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>

using namespace trivane;

namespace {

std::string str(const String& s) { return std::string(s.data(), s.length()); }

// Each call takes a mutex, and these tests pass one that does nothing.
IMutex& noLock() { return NoMutex::instance(); }

// A stream that hands out its script one chunk per read (an empty chunk is
// a read that times out) and records what is written, up to `writeLimit`
// bytes per write (0: the write stalls).
class ScriptedIO : public IO {
public:
    const char* className() const noexcept override { return "ScriptedIO"; }
    using IO::read;
    using IO::write;

    // Kept bytes come first. After that, an empty script or an empty chunk gives a read of 0, as a
    // timed-out read would, and any other chunk gives up to count bytes from its front. A chunk is
    // removed once it is used up; an empty one goes after the single read of 0 it gives.
    int32_t read(void* buffer, uint32_t count, IMutex&) override {
        if (hasUnread()) return static_cast<int32_t>(takeUnread(buffer, count));
        if (script.empty()) return 0;
        std::string& chunk = script.front();
        const uint32_t n = count < chunk.size() ? count : static_cast<uint32_t>(chunk.size());
        chunk.copy(static_cast<char*>(buffer), n);
        chunk.erase(0, n);
        if (chunk.empty()) script.pop_front();
        return static_cast<int32_t>(n);
    }
    // Reserves maximum bytes and sets the length to what the read above returned.
    Memory read(uint32_t maximum, IMutex& mutex) override {
        Memory bytes;
        const int32_t n = read(bytes.reserve(maximum), maximum, mutex);
        bytes.setLength(static_cast<uint32_t>(n));
        return bytes;
    }
    // Takes at most writeLimit bytes, so a limit of 0 makes every write return 0.
    int32_t write(const void* buffer, uint32_t count, IMutex&) override {
        const uint32_t n = count < writeLimit ? count : writeLimit;
        written.append(static_cast<const char*>(buffer), n);
        return static_cast<int32_t>(n);
    }
    bool isValid() override { return true; }

    // What a reader would get next: bytes a line read kept, then the script.
    std::string unread() {
        std::string all;
        char kept[64];
        while (hasUnread()) all.append(kept, takeUnread(kept, sizeof kept));
        for (const std::string& chunk : script) all += chunk;
        return all;
    }

    std::deque<std::string> script;
    std::string written;
    // A limit of 3 makes writeAll repeat itself: 10 bytes take writes of 3, 3, 3 and 1.
    uint32_t writeLimit = 3;
};

// A layer that forwards everything to its next stream.
class Layer : public IO {
public:
    const char* className() const noexcept override { return "Layer"; }
    void setNext(const gc::Pointer<IO>& next) override { m_next = next; }
    gc::Pointer<IO> next() const override {
        // With no next stream, both forms of next throw ENextIO.
        if (!m_next) TRIVANE_THROW(ENextIO);
        return m_next;
    }
    gc::Pointer<IO> next() override {
        if (!m_next) TRIVANE_THROW(ENextIO);
        return m_next;
    }
    bool hasNext() const override { return static_cast<bool>(m_next); }
    void dropNext() override { m_next.reset(); }

private:
    gc::Pointer<IO> m_next;
};

// Fails the test if call returns normally. Otherwise the IOException must carry the message
// "IOException", the file "io" and the given line() value. Any other exception passes on to the
// test.
void expectIOException(const std::function<void()>& call, uint32_t line) {
    try {
        call();
        FAIL() << "no exception";
    } catch (const IOException& e) {
        EXPECT_EQ(str(e.message()), "IOException");
        EXPECT_EQ(str(e.file()), "io");
        EXPECT_EQ(e.line(), line);
    }
}

TEST(IOTest, ReadUntilStopsRightAfterTheBlankLine) {
    // Chunks that split the delimiter in every way a reader could overrun it.
    const std::deque<std::string> scripts[] = {
        {"Host: a\r\nX: \r\r\n\r\nBODY"},
        {"Host: a\r\n", "\r", "\nBODY"},
        {"\r\n\r\nBODY"},
        {"a\r\n\r\r\n\r\nBODY"},
    };
    // Each script ends in BODY after the blank line. The cases are one chunk with a lone CR before
    // the delimiter, the delimiter split over three chunks, the delimiter at the very start, and
    // CRs repeated before it.
    for (const std::deque<std::string>& script : scripts) {
        ScriptedIO s;
        s.script = script;
        std::string whole;
        for (const std::string& chunk : script) whole += chunk;
        SCOPED_TRACE(whole);
        String out;
        EXPECT_TRUE(s.readUntil(out, "\r\n\r\n"_s, 1000, noLock()));
        // Dropping the last four bytes, "BODY", leaves everything through the blank line, so the
        // delimiter is part of out.
        EXPECT_EQ(str(out), whole.substr(0, whole.size() - 4));
        // Nothing after the delimiter is lost: any bytes a read took past it must be kept for the
        // next reads.
        EXPECT_EQ(s.unread(), "BODY");
    }
}

TEST(IOTest, ReadUntilReturnsFalseAtItsMaximum) {
    ScriptedIO s;
    s.script = {"abcdefghij\r\n\r\n"};
    String out;
    // The maximum of 6 is reached before the delimiter. The call returns false, out holds
    // "abcdef", and "ghij\r\n\r\n" is still there to read.
    EXPECT_FALSE(s.readUntil(out, "\r\n\r\n"_s, 6, noLock()));
    EXPECT_EQ(str(out), "abcdef");
    EXPECT_EQ(s.unread(), "ghij\r\n\r\n");
}

TEST(IOTest, ReadLineDropsCarriageReturnsAndStopsAtTheLineFeed) {
    struct Case {
        const char* input;
        const char* line;
        const char* rest;
    } cases[] = {
        {"a\r\n", "a", ""},
        {"a\nb", "a", "b"},
        {"\n", "", ""},
        {"x\ry\r\nz", "xy", "z"},
        {"ab\r\r\n", "ab", ""},
    };
    // Every CR is dropped wherever it stands, and the line stops at the first LF. out is replaced,
    // not appended to, so "old" is gone, and what follows the LF stays unread. "ab\r\r\n" fits the
    // maximum of 3 because the dropped CRs do not count.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        ScriptedIO s;
        s.script = {c.input};
        String out = "old"_s;
        s.readLine(out, 3, noLock());
        EXPECT_EQ(str(out), c.line);
        EXPECT_EQ(s.unread(), c.rest);
    }
}

TEST(IOTest, ReadLineThrowsOnceItHoldsItsMaximumWithoutALineFeed) {
    // With a maximum of 3, holding three kept characters without an LF throws, even when the LF is
    // the next byte: "abc\n", "abcd\n" and "ab\rc\r\n" all throw.
    for (const char* input : {"abc\n", "abcd\n", "ab\rc\r\n"}) {
        SCOPED_TRACE(input);
        ScriptedIO s;
        s.script = {input};
        String out;
        test::LogCapture logs;
        expectIOException([&] { s.readLine(out, 3, noLock()); }, 261);
        // This failure writes no "problem when read data" line.
        EXPECT_EQ(logs.lines("problem when read data"), 0);
    }
}

TEST(IOTest, ReadLineKeepsWhatFollowsForTheNextReads) {
    ScriptedIO s;
    // Lines across chunk borders, several in one chunk, a CR LF split.
    s.script = {"fir", "st\r", "\nsecond\nthird\r\nrest", "", "more"};
    String line;
    s.readLine(line, 100, noLock());
    EXPECT_EQ(str(line), "first");
    s.readLine(line, 100, noLock());
    EXPECT_EQ(str(line), "second");
    // With "third" still waiting, a wait of 0 reports the stream readable.
    EXPECT_TRUE(s.waitReadable(0, noLock()));
    s.readLine(line, 100, noLock());
    EXPECT_EQ(str(line), "third");
    char rest[8];
    // The read returns only the four kept bytes, "rest", and does not go on into the script.
    EXPECT_EQ(s.read(rest, sizeof rest, noLock()), 4);
    EXPECT_EQ(std::string(rest, 4), "rest");
    // A read that times out in the middle of a line throws as readFully does.
    s.script = {"par", ""};
    test::LogCapture logs;
    expectIOException([&] { s.readLine(line, 100, noLock()); }, 140);
    EXPECT_EQ(logs.lines("TRACE IO.read problem when read data"), 1);
}

TEST(IOTest, ReadFullyOnATimedOutReadLogsOnceAndThrows) {
    ScriptedIO s;
    // After "ab" the next read returns 0, so readFully gives up with 2 of 4 bytes and never
    // reaches "cd".
    s.script = {"ab", "", "cd"};
    char buffer[4];
    test::LogCapture logs;
    expectIOException([&] { s.readFully(buffer, 4, noLock()); }, 140);
    EXPECT_EQ(logs.lines("TRACE IO.read problem when read data"), 1);
    // The bytes read before the failure stay in the buffer.
    EXPECT_EQ(std::string(buffer, 2), "ab");
}

TEST(IOTest, ReadFullyAssemblesChunksAndReadsNothingForZero) {
    ScriptedIO s;
    s.script = {"a", "bc", "def"};
    char buffer[6];
    // A count of 0 returns at once without reading.
    EXPECT_EQ(s.readFully(buffer, 0, noLock()), 0u);
    EXPECT_EQ(s.readFully(buffer, 6, noLock()), 6u);
    EXPECT_EQ(std::string(buffer, 6), "abcdef");
}

TEST(IOTest, ReadStringAppendsAndThrowsWhenTheStreamStalls) {
    ScriptedIO s;
    s.script = {"ab", "cd", ""};
    String out = ">"_s;
    // Appends to out rather than replacing it: ">" becomes ">abc", and "d" is left in the script.
    s.readString(out, 3, noLock());
    EXPECT_EQ(str(out), ">abc");
    test::LogCapture logs;
    // Only "d" and then a read of 0 remain for 2 bytes, so the call throws.
    expectIOException([&] { s.readString(out, 2, noLock()); }, 158);
    EXPECT_EQ(logs.lines("TRACE IO.read problem when read data"), 1);
}

TEST(IOTest, ReadUntilByteKeepsTheDelimiterOrGivesUpAtTheCount) {
    ScriptedIO s;
    s.script = {"key=value;rest"};
    String out;
    // Stops right after the delimiter and keeps it in out.
    EXPECT_TRUE(s.readUntilByte(out, '=', 10, noLock()));
    EXPECT_EQ(str(out), "key=");
    String more;
    // There is no ';' within 3 bytes, so the call returns false with those 3 bytes in more.
    EXPECT_FALSE(s.readUntilByte(more, ';', 3, noLock()));
    EXPECT_EQ(str(more), "val");
}

TEST(IOTest, WriteAllRepeatsShortWritesAndThrowsOnAStall) {
    ScriptedIO s;
    // Writes of at most 3 bytes are repeated until all 10 are out.
    EXPECT_EQ(s.writeAll("0123456789", 10, noLock()), 10u);
    EXPECT_EQ(s.written, "0123456789");
    s.writeAll(Memory("xy"_s), noLock());
    EXPECT_EQ(s.written, "0123456789xy");
    // Zero bytes returns 0.
    EXPECT_EQ(s.writeAll("", 0, noLock()), 0u);
    s.writeLimit = 0;
    test::LogCapture logs;
    // A write that takes 0 bytes counts as a stall: it is logged once and thrown.
    expectIOException([&] { s.writeAll("z", 1, noLock()); }, 175);
    EXPECT_EQ(logs.lines("TRACE IO.write problem when writing data"), 1);
}

TEST(IOTest, AStreamWithoutANextLayerThrowsForWhatItDoesNotImplement) {
    // ScriptedIO has no next stream, so calls the base class would pass on have nowhere to go.
    gc::Pointer<IO> plain(new ScriptedIO());
    expectIOException([&] { plain->accept(10, noLock()); }, 204);
    expectIOException([&] { plain->connect(SocketAddress("localhost:1"_s), 10, noLock(), String()); }, 204);
    expectIOException([&] { plain->protocol(); }, 204);
    expectIOException([&] { static_cast<const IO&>(*plain).next(); }, 208);
    expectIOException([&] { plain->setNext(nullptr); }, 200);
    // Operations with a fallback give it.
    EXPECT_FALSE(plain->hasNext());
    EXPECT_FALSE(plain->tlsLayer());
    EXPECT_EQ(plain->handle(), -1);
    EXPECT_EQ(plain->shutdown(2), 0);
    EXPECT_FALSE(plain->isOldVelnorPki());
    SocketAddress address("a:1"_s);
    // remoteAddress sets the address to kind 0, and getAttribute empties the string it is given.
    plain->remoteAddress(address);
    EXPECT_EQ(address.kind(), 0);
    String attribute = "x"_s;
    plain->getAttribute(attribute, "CN"_s);
    EXPECT_EQ(str(attribute), "");
}

TEST(IOTest, ALayerForwardsToItsNextStream) {
    gc::Pointer<ScriptedIO> bottom(new ScriptedIO());
    bottom->script = {"line\r\n"};
    gc::Pointer<IO> layer(new Layer());
    // With no next stream, isValid is false and read throws ENextIO.
    EXPECT_FALSE(layer->isValid());
    EXPECT_THROW(layer->read(nullptr, 1, noLock()), ENextIO);
    layer->setNext(bottom);
    EXPECT_TRUE(layer->isValid());
    // After setNext, isValid, canRead, reads and writes all go to the bottom stream.
    EXPECT_TRUE(layer->canRead());
    String line;
    layer->readLine(line, 100, noLock());
    EXPECT_EQ(str(line), "line");
    layer->writeAll(Memory("out"_s), noLock());
    EXPECT_EQ(bottom->written, "out");
    layer->dropNext();
    EXPECT_FALSE(layer->hasNext());
    // After dropNext only bottom holds the stream, so its count is back to 1.
    EXPECT_EQ(bottom->refCount(), 1);
}

// A creator function to put in the layer table.
IO* createScripted() { return new ScriptedIO(); }

TEST(IOTest, TheCreatorTableMakesTcpStreamsAndRefusesEmptyEntries) {
    EXPECT_STREQ(createIO(IOServerSide, ProtocolTcp)->className(), "SocketIO");
    EXPECT_STREQ(createIO(IOClientSide, ProtocolTcp)->className(), "SocketIO");
    // Pairs of codes outside the table's filled entries throw.
    expectIOException([] { createIO(0, 3); }, 400);
    expectIOException([] { createIO(2, 0); }, 400);
}

TEST(IOTest, LayersRegisterReplaceAndUnregisterPerSide) {
    registerLayer("test"_s, createSocketIO, IOClientSide);
    // Registering the same name again for the same side replaces the creator.
    registerLayer("test"_s, createScripted, IOClientSide);
    EXPECT_EQ(findLayer("test"_s, IOClientSide), &createScripted);
    // Registration is per side, so the server side has nothing under this name.
    EXPECT_EQ(findLayer("test"_s, IOServerSide), nullptr);
    // Unregistering a name the side does not hold throws, both for the other side and after the
    // name is removed.
    expectIOException([] { unregisterLayer("test"_s, IOServerSide); }, 376);
    unregisterLayer("test"_s, IOClientSide);
    EXPECT_EQ(findLayer("test"_s, IOClientSide), nullptr);
    expectIOException([] { unregisterLayer("test"_s, IOClientSide); }, 376);
}

TEST(IOTest, ProtocolNames) {
    struct Fixed : ScriptedIO {
        explicit Fixed(int code) : m_code(code) {}
        int protocol() override { return m_code; }
        int m_code;
    };
    // Codes 0 to 2 have names; code 3 has none and gives an empty string.
    const char* names[] = {"TCP", "UDP", "ICMP", ""};
    for (int code = 0; code < 4; ++code) {
        Fixed stream(code);
        EXPECT_EQ(str(protocolName(stream)), names[code]);
    }
}

}  // namespace
