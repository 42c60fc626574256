/*
 * Tests the process-wide Console logger. Each log level is routed to "stdout", "null" or a file,
 * and each line is prefixed with a time stamp, a thread label, the level and the module and
 * function. The tests share the one Console::instance(), so the fixture puts every level back on
 * standard output after each test. File lines are checked against regexes built from stampPattern,
 * and standard output is taken with gtest's capture helpers. DateTime's compact text and its
 * 32-bit storage are tested here too, and so is a child run of this same program that logs into a
 * broken pipe.
 */
#include "base/console.h"

#include "base/arch/thread.h"
#include "base/datetime.h"
#include "base/file.h"
#include "support/platform.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace trivane;
using testutil::str;
using testutil::tv;

namespace {

// Date and time as two-digit fields, then milliseconds with no leading zeros ("0", or one to three
// digits not starting with 0), then the space before the thread label. Its one capturing group
// shifts the groups of any regex built from it by one.
const char* const stampPattern = R"(\d\d-\d\d-\d\d \d\d:\d\d:\d\d\.(0|[1-9]\d{0,2}) )";

// Restores every level to standard output after the test.
class ConsoleTest : public testing::Test {
protected:
    // Console is one instance for the whole process, so routing and file limits set by one test
    // would carry into the next. Every level goes back to standard output, and the limit is
    // cleared with an empty path, zero size and no callback.
    ~ConsoleTest() override {
        for (int level = 0; level < Console::levels; ++level) console().setOutput(level, "stdout"_s);
        console().setFileLimit(String(), 0, nullptr);
    }
    static Console& console() { return *Console::instance(); }
    std::string path(const char* name) const { return m_dir.path(name); }
    // The thread label that follows the time stamp on each line, such as "[1234] " for the calling
    // thread.
    std::string label() const { return "[" + std::to_string(sys::currentThreadId()) + "] "; }

    testutil::ScratchDir m_dir;
};

TEST_F(ConsoleTest, LinesWithAndWithoutAFunctionName) {
    struct Case {
        int level;
        const char* function;
        std::string expected;  // after the thread label
    };
    // With a function, the module and function are joined by a dot. With an empty function, the
    // module is followed by a colon, as in "ServiceNT: starting".
    const Case cases[] = {
        {LogTrace, "main", "TRACE ServiceNT.main starting"},
        {LogError, "", "ERROR ServiceNT: starting"},
        {LogWarning, "run", "WARNING ServiceNT.run starting"},
    };
    for (const Case& c : cases) {
        const std::string file = path("line.txt");
        console().setOutput(c.level, tv(file));
        testing::internal::CaptureStdout();
        log(c.level, "ServiceNT", c.function, "starting");
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string line = label() + c.expected;
        // The file must hold exactly the stamp, the label and the text. Brackets and dots are
        // escaped with "\$&" so the regex reads the label and "ServiceNT.main" literally.
        EXPECT_TRUE(std::regex_match(testutil::readAll(file), std::regex(std::string("^") + stampPattern + std::regex_replace(line, std::regex(R"([\[\].])"), R"(\$&)") + "\n$")))
            << testutil::readAll(file);
        // Standard output has a shorter prefix, one to three digits and a space with no date,
        // before the same label and text.
        EXPECT_TRUE(std::regex_match(out, std::regex(R"(^\d{1,3} )" + std::regex_replace(line, std::regex(R"([\[\].])"), R"(\$&)") + "\n$")))
            << out;
    }
}

TEST_F(ConsoleTest, ALongLineIsWrittenWholeToItsFileAndBoundedOnStandardOutput) {
    const std::string file = path("long.txt");
    console().setOutput(LogTrace, tv(file));
    // 5000 bytes of 'm', one line feed and the 11 bytes of "second part" make 5012 bytes, the
    // length that standard output reports.
    const std::string message = std::string(5000, 'm') + "\nsecond part";
    testing::internal::CaptureStdout();
    log(LogTrace, "M", "f", tv(message));
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string text = testutil::readAll(file);
    EXPECT_TRUE(std::regex_match(text, std::regex(std::string("^") + stampPattern + R"(\[\d+\] TRACE M\.f m{5000}\nsecond part\n$)")));
    // The date takes eight characters, so its space is at index 8. Searching from 9 finds the
    // space after the time, so head starts at the thread label, the same point where the short
    // prefix on standard output ends.
    const std::string head = text.substr(text.find(' ', 9));
    // Standard output keeps the prefix, the first 1024 bytes of the message and then "... (5012
    // bytes)". The file above keeps all 5012 bytes, the line feed included.
    EXPECT_EQ(out.substr(out.find(' ')), head.substr(0, head.find('m')) + std::string(1024, 'm') + "... (5012 bytes)\n");

    // A short message with a line break is escaped there, whole.
    testing::internal::CaptureStdout();
    log(LogTrace, "M", "f", "one\r\ntwo");
    // The CR and LF come out as \x0d and \x0a, so the message stays on one line of standard
    // output.
    EXPECT_NE(testing::internal::GetCapturedStdout().find("TRACE M.f one\\x0d\\x0atwo\n"), std::string::npos);
}

// A bounded file: every level on it moves on to the next file together, no
// file passes the limit, and no line is split between two files.
TEST_F(ConsoleTest, ABoundedFileGoesOnInTheNextOneWithoutSplittingALine) {
    const std::string first = path("trace-0.txt");
    // All four levels write to the same file, so a move to the next file must carry every one of
    // them.
    for (int level : {LogTrace, LogError, LogWarning, LogAssert}) console().setOutput(level, tv(first));
    std::vector<std::string> asked;
    // The callback gets the name of the file being left and returns the next one: the first call
    // gives trace-1.txt, the second trace-2.txt, each numbered by the calls made so far.
    console().setFileLimit(tv(first), 1000, [&](const String& current) {
        asked.push_back(str(current));
        return tv(path(("trace-" + std::to_string(asked.size()) + ".txt").c_str()));
    });
    testing::internal::CaptureStdout();
    for (int i = 0; i < 60; ++i)
        log(i % 2 ? LogError : LogTrace, "M", "f", tv("line " + std::to_string(i) + " " + std::string(40 + i, 'x')));
    // A 3000-byte line cannot fit in any file within the limit, and the short line after it must
    // still go on normally.
    log(LogTrace, "M", "f", tv(std::string(3000, 'y')));
    log(LogTrace, "M", "f", "after the long one");
    testing::internal::GetCapturedStdout();

    std::vector<std::string> files;
    // The files are trace-0.txt plus one for each callback call, since each call names the next
    // file.
    for (size_t i = 0; i <= asked.size(); ++i) files.push_back(path(("trace-" + std::to_string(i) + ".txt").c_str()));
    ASSERT_GE(asked.size(), 6u);
    std::string all;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string text = testutil::readAll(files[i]);
        SCOPED_TRACE(files[i]);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        // Only a line longer than the limit stands alone beyond it.
        if (text.find(std::string(3000, 'y')) == std::string::npos) {
            EXPECT_LE(text.size(), 1000u);
        } else {
            // The 3000-byte line goes past the limit on its own, so its file holds that one line
            // and nothing else.
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
        }
        // Each file is left for the next when its own name is the current one.
        if (i < asked.size()) {
            // The callback's argument was this file's own name at the moment the file filled, so
            // asked[i] names files[i].
            EXPECT_EQ(asked[i], files[i]);
        }
        all += text;
    }
    std::istringstream lines(all);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count)
        EXPECT_TRUE(std::regex_match(line, std::regex(std::string("^") + stampPattern + R"(\[\d+\] (TRACE|ERROR) M\.f (line \d+ x+|y{3000}|after the long one)$)")))
            << line;
    // The 60 numbered lines, the long one and the last one make 62, so no line was lost or split
    // between files.
    EXPECT_EQ(count, 62);
}

TEST_F(ConsoleTest, ALevelSetToNullWritesOnlyTheShortLineOnStandardOutput) {
    const std::string file = path("null.txt");
    console().setOutput(LogDebug, tv(file));
    // Switching to "null" drops the file route before anything is written to it, so the file stays
    // empty while standard output still shows the short line.
    console().setOutput(LogDebug, "null"_s);
    EXPECT_EQ(str(console().target(LogDebug)), "null");
    testing::internal::CaptureStdout();
    log(LogDebug, "Module", "fn", "quiet");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(testutil::readAll(file), "");
    EXPECT_NE(out.find(label() + "DEBUG Module.fn quiet\n"), std::string::npos) << out;
}

TEST_F(ConsoleTest, SettingTheSameFileAgainTruncatesIt) {
    const std::string file = path("again.txt");
    console().setOutput(LogTrace, tv(file));
    log(LogTrace, "M", "f", "first");
    // Setting the same path again reopens the file empty, which drops the line written before.
    console().setOutput(LogTrace, tv(file));
    log(LogTrace, "M", "f", "second");
    const auto lines = testutil::lines(testutil::readAll(file));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("TRACE M.f second"), std::string::npos);
}

TEST_F(ConsoleTest, AnUnopenableFileLeavesTheLevelSilent) {
    // The directory does not exist, so the file cannot open. The level writes no file, but
    // standard output still shows the line.
    console().setOutput(LogError, tv(path("missing/dir/log.txt")));
    testing::internal::CaptureStdout();
    log(LogError, "M", "f", "still shown");
    EXPECT_NE(testing::internal::GetCapturedStdout().find("ERROR M.f still shown"), std::string::npos);
}

std::time_t localSeconds(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // A value of -1 lets mktime decide whether daylight saving applies, so the result is the local
    // time that the fields name.
    t.tm_isdst = -1;
    return std::mktime(&t);
}

TEST_F(ConsoleTest, TimeStampsPrintMillisecondsWithoutPadding) {
    // Milliseconds for a local time, so the expected text is the same in any time zone.
    const uint64_t at = static_cast<uint64_t>(localSeconds(2024, 3, 3, 9, 5, 7)) * 1000;
    const std::pair<uint64_t, const char*> cases[] = {
        {at + 7, "03-03-24 09:05:07.7"},
        {at + 70, "03-03-24 09:05:07.70"},
        {at + 999, "03-03-24 09:05:07.999"},
        {at, "03-03-24 09:05:07.0"},
    };
    // Offsets 7, 70, 999 and 0 print as .7, .70, .999 and .0: there is no zero padding, and a
    // trailing zero is kept.
    for (const auto& [ms, expected] : cases) EXPECT_EQ(str(Console::timeStamp(ms)), expected);
}

TEST_F(ConsoleTest, LinesOfManyThreadsOnFourLevelsOfOneFileStayWhole) {
    const std::string file = path("shared.txt");
    const int levels[] = {LogTrace, LogDebug, LogError, LogWarning};
    for (int level : levels) console().setOutput(level, tv(file));
    // 8 threads of 300 lines each make 2400 lines, spread over four levels that share one file.
    constexpr int threads = 8, perThread = 300;
    testing::internal::CaptureStdout();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i)
                log(levels[(t + i) % 4], "Writer", "loop", tv("thread " + std::to_string(t) + " line " + std::to_string(i) + " " + std::string(40, 'x')));
        });
    for (auto& w : workers) w.join();
    (void)testing::internal::GetCapturedStdout();
    // A line mixed with another would fail this whole-line match. Because of stampPattern's group,
    // level, thread and line are groups 2, 3 and 4.
    const std::regex whole(std::string("^") + stampPattern + R"(\[\d+\] (TRACE|DEBUG|ERROR|WARNING) Writer\.loop thread (\d) line (\d+) x{40}$)");
    std::set<std::pair<int, int>> seen;
    for (const std::string& line : testutil::lines(testutil::readAll(file))) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
        seen.emplace(std::stoi(m[3]), std::stoi(m[4]));
    }
    std::set<std::pair<int, int>> expected;
    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < perThread; ++i) expected.emplace(t, i);
    EXPECT_EQ(seen, expected);
}

TEST_F(ConsoleTest, TheHostDescriptionNamesLinuxAndTheRealUser) {
    if (test::windowsTarget) GTEST_SKIP() << "the Linux host; TheHostDescriptionOfWindows describes Windows";
    const std::string file = path("host.txt");
    console().setOutput(LogTrace, tv(file));
    console().infoSystem(true);
    const std::string text = testutil::readAll(file);
    EXPECT_EQ(str(console().osName()), "Linux");
    EXPECT_TRUE(std::regex_match(str(console().osVersion()), std::regex(R"(\d+\.\d+)")));
    // servicePack must begin with the osVersion text.
    EXPECT_EQ(str(console().osVersion()), str(console().servicePack()).substr(0, console().osVersion().length()));
    const char* expected[] = {
        R"(Console\.infoSystem System directory: /usr/lib\n)",
        R"(Console\.infoSystem Windows directory: /\n)",
        R"(Console\.infoSystem Windows temporary directory: .*/\n)",
        R"(Console\.infoSystem Command line: .*base_console_test)",
        R"(Console\.infoSystem Linux\n)",
        R"(Console\.infoSystem Number of Processors: [1-9]\d*\n)",
        R"(Console\.infoSystem Page size: [1-9]\d*\n)",
        R"(Console\.infoSystem Username: root\n)",
        R"(Console\.infoSystem -----------------------------------\n)",
    };
    for (const char* pattern : expected) EXPECT_TRUE(std::regex_search(text, std::regex(pattern))) << pattern << "\n" << text;
    EXPECT_EQ(text.find("Windows 9"), std::string::npos);
}

TEST_F(ConsoleTest, TheHostDescriptionOfWindows) {
    if (!test::windowsTarget) GTEST_SKIP() << "the Windows host; TheHostDescriptionNamesLinuxAndTheRealUser describes Linux";
    const std::string file = path("host.txt");
    console().setOutput(LogTrace, tv(file));
    console().infoSystem(true);
    const std::string text = testutil::readAll(file);
    EXPECT_TRUE(std::regex_match(str(console().osName()), std::regex(R"(Microsoft Windows .*)")));
    EXPECT_TRUE(std::regex_match(str(console().osVersion()), std::regex(R"(\d+\.\d+)")));
    EXPECT_TRUE(std::regex_match(str(console().servicePack()), std::regex(R"(Service Pack \d+\.\d+)")));
    const char* expected[] = {
        R"(Console\.infoSystem System directory: [A-Za-z]:\\.*\\system32\n)",
        R"(Console\.infoSystem Windows directory: [A-Za-z]:\\.*\n)",
        R"(Console\.infoSystem Windows temporary directory: [A-Za-z]:\\.*\\\n)",
        R"(Console\.infoSystem Command line: .*base_console_test)",
        R"(Console\.infoSystem Microsoft Windows .*\n)",
        R"(Console\.infoSystem Service Pack \d+\.\d+\n)",
        R"(Console\.infoSystem Number of Processors: [1-9]\d*\n)",
        R"(Console\.infoSystem Page size: [1-9]\d*\n)",
        R"(Console\.infoSystem Username: .+\n)",
        R"(Console\.infoSystem -----------------------------------\n)",
    };
    for (const char* pattern : expected) EXPECT_TRUE(std::regex_search(text, std::regex(pattern))) << pattern << "\n" << text;
}

// Run again as the child of LoggingIntoABrokenPipeKeepsTheProcessAlive, this
// program logs into a pipe whose reader has gone, then ends normally.
const bool s_brokenPipeChild = [] {
    // This initializer runs before main. Without the variable, the program goes on as the normal
    // test program.
    if (!std::getenv("TRIVANE_BROKEN_PIPE_CHILD")) return false;
    // Standard output is a pipe whose reader has exited, so these writes fail, and the child must
    // carry on through all of them.
    for (int i = 0; i < 5000; ++i) log(LogTrace, "Child", "loop", "a line for a reader that has gone");
    // Exits before any test runs, so the child does nothing but the logging.
    std::exit(0);
}();

TEST(ConsoleProcessTest, LoggingIntoABrokenPipeKeepsTheProcessAlive) {
    if (test::windowsTarget) GTEST_SKIP() << "the pipeline is a /bin/sh one; SIGPIPE exists on POSIX only";
    testutil::ScratchDir dir;
    const std::string status = dir.path("status");
    const std::string self = testing::internal::GetArgvs()[0];
    // The shell runs this program as the child, with standard output piped to true, which reads
    // nothing and exits. The child's exit status is written to the status file.
    const std::string command = "{ TRIVANE_BROKEN_PIPE_CHILD=1 '" + self +
                                "' 2>/dev/null; echo $? >'" + status +
                                "'; } | true";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // Status 0 means the child reached its normal end and was not ended by the broken pipe.
    EXPECT_EQ(testutil::readAll(status), "0\n");
}

TEST(DateTimeTest, CompactTextPadsEveryField) {
    const std::pair<std::time_t, const char*> cases[] = {
        {localSeconds(2024, 3, 3, 9, 5, 7), "20240303_09h05m07"},
        {localSeconds(1999, 12, 31, 23, 59, 58), "19991231_23h59m58"},
    };
    // Every field is zero-padded: 3 March at 09:05:07 gives 20240303_09h05m07.
    for (const auto& [seconds, expected] : cases) EXPECT_EQ(str(DateTime(seconds).compactText()), expected);
}

TEST(DateTimeTest, StoredAsTheLower32BitsAndReadBackUnsigned) {
    testutil::ScratchDir dir;
    const String path = tv(dir.path("time.bin"));
    File out;
    ASSERT_TRUE(out.open(path, File::Write));
    // 0x1FFFFFFFE does not fit in 32 bits, so only its lower four bytes are written, least
    // significant first: FE FF FF FF.
    DateTime(0x1FFFFFFFELL).saveStream(out);
    out.close();
    EXPECT_EQ(testutil::readAll(dir.path("time.bin")), std::string("\xFE\xFF\xFF\xFF", 4));
    File in;
    ASSERT_TRUE(in.open(path, File::Read));
    DateTime read(5);
    // The stored bytes replace the 5 the object held and read back as 0xFFFFFFFE, an unsigned
    // value, not -2.
    read.loadStream(in);
    EXPECT_EQ(read.seconds(), 0xFFFFFFFELL);
    // A default DateTime holds the current time, checked to within two seconds of time().
    const int64_t now = DateTime().seconds();
    EXPECT_NEAR(static_cast<double>(now), static_cast<double>(std::time(nullptr)), 2.0);
}

}  // namespace
