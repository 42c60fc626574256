// The stream interface's own behaviour: forwarding, the blocking helpers and
// the registries.
#include "base/io.h"

#include "base/console.h"
#include "base/dict.h"
#include "base/socketio.h"

#include <cstring>
#include <memory>

namespace trivane {

namespace {

// The given number becomes the exception's line, so each call site reports a fixed number however
// the source moves.
[[noreturn]] void throwIO(uint32_t line) { throw IOException("IOException"_s, "io"_s, line); }

}  // namespace

// The request walks down the chain; a layer with no next answers null.
gc::Pointer<IO> IO::tlsLayer() {
    if (!hasNext()) return nullptr;
    gc::Pointer<IO> n = next();
    return n->tlsLayer();
}

gc::Pointer<IO> IO::tlsLayer() const {
    if (!hasNext()) return nullptr;
    gc::Pointer<IO> n = next();
    // The cast makes the const overload run on the next layer, so the const walk never goes
    // through the non-const one.
    return static_cast<const IO&>(*n).tlsLayer();
}

void IO::setReadTimeout(uint32_t ms) {
    if (hasNext()) next()->setReadTimeout(ms);
}

void IO::setWriteTimeout(uint32_t ms) {
    if (hasNext()) next()->setWriteTimeout(ms);
}

bool IO::isValid() { return hasNext() ? next()->isValid() : false; }
bool IO::canRead() { return isValid(); }
bool IO::canWrite() { return isValid(); }
// Unlike the calls guarded by hasNext(), these forward unconditionally, so on a layer with no next
// they throw through next().
void IO::setNonBlocking() { next()->setNonBlocking(); }
void IO::setBlocking() { next()->setBlocking(); }

void IO::create() {
    if (hasNext()) next()->create();
}

gc::Pointer<IO> IO::accept(uint32_t timeoutMs, IMutex& mutex) { return next()->accept(timeoutMs, mutex); }

void IO::connect(const SocketAddress& address, uint32_t timeoutMs, IMutex& mutex, const String& option) {
    next()->connect(address, timeoutMs, mutex, option);
}

int IO::listen(const SocketAddress& address, bool reuse, int backlog, const String& option) {
    return next()->listen(address, reuse, backlog, option);
}

// With no next layer, shutdown reports 0.
int IO::shutdown(int how) { return hasNext() ? next()->shutdown(how) : 0; }

void IO::close() {
    if (hasNext()) next()->close();
}

void IO::setAbortiveClose() {
    if (hasNext()) next()->setAbortiveClose();
}

Memory IO::read(uint32_t maximum, IMutex& mutex) {
    // Bytes that readLine left buffered are served first, and only from that buffer; the next
    // layer is not read in the same call.
    if (!hasUnread()) return next()->read(maximum, mutex);
    Memory bytes;
    bytes.setLength(takeUnread(bytes.reserve(maximum), maximum));
    return bytes;
}

int32_t IO::read(void* buffer, uint32_t count, IMutex& mutex) {
    if (hasUnread()) return static_cast<int32_t>(takeUnread(buffer, count));
    return next()->read(buffer, count, mutex);
}

uint32_t IO::takeUnread(void* buffer, uint32_t count) noexcept {
    // The copy is the smaller of count and what remains: at 10 with end 30, a count of 64 copies
    // 20 and leaves m_unreadAt at 30.
    const uint32_t n = count < m_unreadEnd - m_unreadAt ? count : m_unreadEnd - m_unreadAt;
    if (n != 0) std::memcpy(buffer, m_unread.get() + m_unreadAt, n);
    m_unreadAt += n;
    return n;
}
int32_t IO::write(const Memory& data, IMutex& mutex) { return next()->write(data, mutex); }
int32_t IO::write(const void* buffer, uint32_t count, IMutex& mutex) { return next()->write(buffer, count, mutex); }

uint32_t IO::readFully(void* buffer, uint32_t count, IMutex& mutex) {
    char* bytes = static_cast<char*>(buffer);
    for (uint32_t done = 0; done < count;) {
        const int32_t n = read(bytes + done, count - done, mutex);
        // A zero or negative result throws, so the stream ending partway through the count is an
        // error, and a successful call always returns count.
        if (n < 1) {
            log(LogTrace, "IO", "read", "problem when read data");
            throwIO(140);
        }
        done += static_cast<uint32_t>(n);
    }
    return count;
}

// Pieces are appended to `out` without clearing it first.
void IO::readString(String& out, uint32_t count, IMutex& mutex) {
    for (uint32_t done = 0; done < count;) {
        const Memory piece = read(count - done, mutex);
        if (piece.length() == 0) {
            log(LogTrace, "IO", "read", "problem when read data");
            throwIO(158);
        }
        out.append(piece.data(), piece.length());
        done += piece.length();
    }
}

void IO::readLine(String& out, uint32_t maximum, IMutex& mutex) {
    out = String();
    // The line buffer is allocated on first use and kept afterwards; bytes after a newline stay in
    // it for later read and waitReadable calls.
    if (!m_unread) m_unread.reset(new char[lineBlock]);
    for (;;) {
        if (!hasUnread()) {
            m_unreadAt = m_unreadEnd = 0;
            // With nothing unread, this virtual read goes to the next layer.
            const int32_t n = read(m_unread.get(), lineBlock, mutex);
            if (n < 1) {
                log(LogTrace, "IO", "read", "problem when read data");
                throwIO(140);
            }
            m_unreadEnd = static_cast<uint32_t>(n);
        }
        const char* const begin = m_unread.get() + m_unreadAt;
        const char* const end = m_unread.get() + m_unreadEnd;
        const char* const lf = static_cast<const char*>(std::memchr(begin, '\n', static_cast<size_t>(end - begin)));
        // Without a newline the whole block is taken and the outer loop refills it.
        const char* const stop = lf ? lf : end;
        // Runs between CRs; the byte that fills the line to `maximum` is the
        // last one taken.
        for (const char* p = begin; p < stop;) {
            const char* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<size_t>(stop - p)));
            const char* const runEnd = cr ? cr : stop;
            const uint32_t run = static_cast<uint32_t>(runEnd - p);
            const uint32_t room = maximum - out.length();
            // With maximum 4, an empty line and the run "abcdef", room is 4: the run is not
            // appended, m_unreadAt is left at 'e', and the call throws.
            if (run != 0 && run >= room) {
                m_unreadAt = static_cast<uint32_t>(p + room - m_unread.get());
                throwIO(261);
            }
            out.append(p, run);
            // Each CR is dropped, wherever it stands in the line, not only before the LF.
            p = cr ? cr + 1 : stop;
        }
        m_unreadAt = static_cast<uint32_t>((lf ? lf + 1 : end) - m_unread.get());
        if (lf) return;
    }
}

// Bytes are read one at a time so that nothing after the delimiter is consumed; the delimiter is
// kept in `out`, and reaching the end of the stream throws through readFully.
bool IO::readUntilByte(String& out, char delimiter, uint32_t maximum, IMutex& mutex) {
    for (uint32_t i = 0; i < maximum; ++i) {
        char c;
        readFully(&c, 1, mutex);
        out.append(c);
        if (c == delimiter) return true;
    }
    return false;
}

bool IO::readUntil(String& out, const String& delimiter, uint32_t maximum, IMutex& mutex) {
    const uint32_t size = delimiter.length();
    TRIVANE_ASSERT(size != 0);
    // The last bytes read: enough to see the delimiter and a partial one.
    const std::unique_ptr<char[]> window(new char[2 * size]);
    uint32_t filled = 0;
    uint32_t wanted = size;
    // The limit counts what `out` already held, so a full `out` returns false without reading
    // anything.
    while (out.length() < maximum) {
        // The read is capped by the room left, so `out` never grows past maximum.
        const uint32_t size2 = wanted < maximum - out.length() ? wanted : maximum - out.length();
        TRIVANE_ASSERT(size2 != 0);
        // Only as many earlier bytes are kept as fit beside the new read in the window of 2 *
        // size.
        const uint32_t keep = filled < 2 * size - size2 ? filled : 2 * size - size2;
        std::memmove(window.get(), window.get() + filled - keep, keep);
        filled = keep;
        readFully(window.get() + filled, size2, mutex);
        out.append(window.get() + filled, size2);
        filled += size2;
        if (filled >= size && std::memcmp(window.get() + filled - size, delimiter.data(), size) == 0) return true;
        // The delimiter can complete no sooner than after the longest tail
        // that begins it, so reading the rest never goes past it.
        uint32_t tail = filled < size - 1 ? filled : size - 1;
        while (tail > 0 && std::memcmp(window.get() + filled - tail, delimiter.data(), tail) != 0) --tail;
        // With the delimiter "\r\n\r\n" and a first read of "ab\r\n", the tail "\r\n" matches, so
        // 2 more bytes are requested; "\r\n" then completes the match.
        wanted = size - tail;
    }
    return false;
}

void IO::writeAll(const Memory& data, IMutex& mutex) { writeAll(data.data(), data.length(), mutex); }

uint32_t IO::writeAll(const void* buffer, uint32_t count, IMutex& mutex) {
    const char* bytes = static_cast<const char*>(buffer);
    for (uint32_t done = 0; done < count;) {
        const int32_t n = write(bytes + done, count - done, mutex);
        // A write that makes no progress throws rather than looping forever.
        if (n < 1) {
            log(LogTrace, "IO", "write", "problem when writing data");
            throwIO(175);
        }
        done += static_cast<uint32_t>(n);
    }
    return count;
}

void IO::setNext(const gc::Pointer<IO>&) { throwIO(200); }
gc::Pointer<IO> IO::next() { throwIO(204); }
gc::Pointer<IO> IO::next() const { throwIO(208); }
// The base layer ends a chain: it has no next, setNext and next throw, and dropNext has nothing to
// drop.
bool IO::hasNext() const { return false; }
void IO::dropNext() {}

bool IO::waitReadable(uint32_t timeoutMs, IMutex& mutex) {
    // Buffered line bytes count as readable without asking the next layer.
    return hasUnread() || next()->waitReadable(timeoutMs, mutex);
}
bool IO::handshake(uint32_t timeoutMs, bool flag) { return next()->handshake(timeoutMs, flag); }

void IO::remoteAddress(SocketAddress& out) {
    // A layer with no next answers an empty address, and an empty attribute below.
    if (hasNext()) next()->remoteAddress(out);
    else out = SocketAddress();
}

void IO::localAddress(SocketAddress& out) {
    if (hasNext()) next()->localAddress(out);
    else out = SocketAddress();
}

void IO::getAttribute(String& out, const String& attribute) {
    if (hasNext()) next()->getAttribute(out, attribute);
    else out = String();
}

bool IO::isOldVelnorPki() { return hasNext() ? next()->isOldVelnorPki() : false; }
intptr_t IO::handle() { return hasNext() ? next()->handle() : -1; }
int IO::protocol() { return next()->protocol(); }

// ---- Registries

namespace {

// The creator table is indexed [side][protocol].
constexpr int s_sides = 2;
constexpr int s_protocols = 4;

// Constant-initialised, so that it is complete before any static object
// creates a stream.
constexpr IOCreator s_creators[s_sides][s_protocols] = {
    {createSocketIO, nullptr, nullptr, nullptr},
    {createSocketIO, nullptr, nullptr, nullptr},
};

using LayerDict = StringDict<IOCreator, InternalMutex>;

LayerDict& layers(int side) {
    // Created on first use, one dictionary per side; an out-of-range side stops at the assertion.
    static LayerDict s_layers[s_sides];
    TRIVANE_ASSERT(side >= 0 && side < s_sides);
    return s_layers[side];
}

}  // namespace

gc::Pointer<IO> createIO(int side, int protocol) {
    // Only protocol 0 has a creator on either side; an out-of-range or empty entry gives null, so
    // createIO(1, 2) throws.
    const IOCreator creator =
        side >= 0 && side < s_sides && protocol >= 0 && protocol < s_protocols ? s_creators[side][protocol] : nullptr;
    if (!creator) throwIO(400);
    return gc::Pointer<IO>(creator());
}

// Registering a name that is already present replaces its creator.
void registerLayer(const String& name, IOCreator creator, int side) { layers(side).item(name) = creator; }

void unregisterLayer(const String& name, int side) {
    // Removing a name that is not registered throws.
    if (!layers(side).remove(name)) throwIO(376);
}

IOCreator findLayer(const String& name, int side) {
    LayerDict& dict = layers(side);
    return dict.contains(name) ? dict.get(name) : nullptr;
}

String protocolName(IO& stream) {
    switch (stream.protocol()) {
        case ProtocolTcp: return "TCP"_s;
        case ProtocolUdp: return "UDP"_s;
        case ProtocolIcmp: return "ICMP"_s;
        // A protocol outside the three named ones gives an empty name.
        default: return String();
    }
}

}  // namespace trivane
