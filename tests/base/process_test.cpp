/*
 * Tests Process, a handle on a child started from an application path and one command-line string.
 * The tests cover how that string becomes the child's arguments, what the child inherits (session,
 * descriptors, signal mask and dispositions), the codes a failed start returns, and how terminate,
 * kill, wait, duplicate and close interact with reaping. Each fixture gets a fresh mkdtemp
 * directory that TearDown removes. Results come back through files the child writes there and
 * through /proc, so the tests rely on Linux procfs.
 */
#include "base/process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

using namespace trivane;

namespace {

// Copies by length, not up to a terminator, so embedded zero bytes take part in comparisons.
std::string str(const String& s) { return std::string(s.data(), s.length()); }

// A file that cannot be opened reads as an empty string, which the tests treat as no output.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The process's state letter in /proc, or 0 when no such process exists.
char stateOf(int pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    // The name in /proc/<pid>/stat is parenthesized and may hold ')' or spaces, so the last ')' is
    // used and the state letter sits two bytes after it: for "123 (sh) S 1", close is 7 and the
    // letter is stat[9], 'S'.
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// The count includes '.', '..' and the directory's own descriptor; tests only compare two counts,
// so these cancel.
int openDescriptors() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (readdir(d)) ++n;
    closedir(d);
    return n;
}

// Polls `done` for up to five seconds.
template <class F>
bool eventually(F done) {
    for (int i = 0; i < 500; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // 500 polls 10 ms apart give about five seconds; the last check catches a condition met during
    // the final sleep.
    return done();
}

class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/process_test.XXXXXX";
        // mkdtemp fills in the XXXXXX in place, so the pattern must be a writable buffer.
        dir = mkdtemp(pattern);
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    // Runs a shell script and waits for it.
    int32_t run(const std::string& script) {
        Process p;
        // The command line carries argument zero itself, hence the leading "sh"; the double quotes
        // make the script one argument.
        EXPECT_EQ(p.start("/bin/sh"_s, String(("sh -c \"" + script + "\"").c_str())), 0u);
        EXPECT_TRUE(p.wait(10000));
        return p.exitCode();
    }
    std::string dir;
};

// The command line is the whole one, program name first: its first token is
// argument 0 whatever file runs, and an empty one gives the application path.
TEST_F(ProcessTest, ArgumentZeroIsTheCommandLinesProgramName) {
    const std::string out = dir + "/args";
    // The child records its own argv: /proc/$$/cmdline separates arguments with zero bytes, which
    // tr turns into newlines.
    const std::string script = "tr '\\0' '\\n' < /proc/$$/cmdline > " + out;
    // The same script goes to a file so the case with an empty command line, where sh gets no
    // script argument, can read it from standard input.
    std::ofstream(dir + "/script") << script << "\n";
    struct Case {
        std::string commandLine;
        std::string argv;
    };
    const std::vector<Case> cases = {
        {"sh -c \"" + script + "\" x \"two words\" \"\" a\\\"b",
         "sh\n-c\n" + script + "\nx\ntwo words\n\na\"b\n"},
        // The program name takes no backslash rules.
        {"\"C:\\Program Files\\x\\\" -c \"" + script + "\"", "C:\\Program Files\\x\\\n-c\n" + script + "\n"},
        {"\"/bin/sh\" -c \"" + script + "\"", "/bin/sh\n-c\n" + script + "\n"},
        // Without a command line the shell reads its script from the
        // standard input it shares with this process.
        {"", "/bin/sh\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commandLine);
        std::remove(out.c_str());
        // Standard input is swapped for the script file only around start so the child inherits
        // it.
        const int saved = dup(0);
        const int input = open((dir + "/script").c_str(), O_RDONLY);
        ASSERT_GE(input, 0);
        dup2(input, 0);
        close(input);
        Process p;
        const uint32_t started = p.start("/bin/sh"_s, String(c.commandLine.c_str()));
        // Restored before the start result is asserted, so a failing ASSERT cannot leave this
        // process reading the script.
        dup2(saved, 0);
        close(saved);
        ASSERT_EQ(started, 0u);
        ASSERT_TRUE(p.wait(10000));
        EXPECT_EQ(readFile(out), c.argv);
    }
}

TEST_F(ProcessTest, ChildRunsInItsOwnSessionWithOnlyTheStandardDescriptors) {
    int pipes[2];
    ASSERT_EQ(pipe(pipes), 0);  // inheritable on purpose
    const std::string out = dir + "/out";
    // The child writes its session id (stat field 6), its pid, then one line for each of 0, 1, 2
    // and both pipe ends that is open in it.
    const std::string script = "cut -d' ' -f6 /proc/$$/stat > " + out + "; echo $$ >> " + out +
                               "; for f in 0 1 2 " + std::to_string(pipes[0]) + " " + std::to_string(pipes[1]) +
                               "; do if [ -e /proc/$$/fd/$f ]; then echo open $f; fi; done >> " + out;
    EXPECT_EQ(run(script), 0);
    close(pipes[0]);
    close(pipes[1]);
    std::istringstream lines(readFile(out));
    std::string sid, pid;
    lines >> sid >> pid;
    // Session id equal to pid means the child leads its own session.
    EXPECT_EQ(sid, pid);
    std::string rest((std::istreambuf_iterator<char>(lines)), std::istreambuf_iterator<char>());
    // The rest begins with the newline ending the pid line; the pipe ends must not show although
    // they lack close-on-exec.
    EXPECT_EQ(rest, "\nopen 0\nopen 1\nopen 2\n");
}

TEST_F(ProcessTest, ChildStartsWithNoBlockedOrIgnoredSignal) {
    sigset_t term, old;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    // SIGTERM is blocked and SIGINT ignored in this thread only across start; the child must undo
    // both for the kill below to end it.
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &old), 0);
    struct sigaction ignore {}, previous{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ignore, &previous);
    Process p;
    const uint32_t started = p.start("/bin/sleep"_s, "sleep 30"_s);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    sigaction(SIGINT, &previous, nullptr);
    ASSERT_EQ(started, 0u);
    ASSERT_EQ(kill(p.id(), SIGTERM), 0);
    ASSERT_TRUE(p.wait(5000));
    // A signal end is reported as 128 plus the signal number.
    EXPECT_EQ(p.exitCode(), 128 + SIGTERM);

    Process q;
    ASSERT_EQ(q.start("/bin/sleep"_s, "sleep 30"_s), 0u);
    ASSERT_EQ(kill(q.id(), SIGINT), 0);
    ASSERT_TRUE(q.wait(5000));
    EXPECT_EQ(q.exitCode(), 128 + SIGINT);
}

TEST_F(ProcessTest, TerminateKillsAndReaps) {
    Process p;
    ASSERT_EQ(p.start("/bin/sleep"_s, "sleep 60"_s), 0u);
    const int pid = p.id();
    EXPECT_FALSE(p.wait(50));
    EXPECT_NE(stateOf(pid), 0);
    EXPECT_EQ(p.terminate(), 0u);
    EXPECT_TRUE(p.wait(0));
    EXPECT_EQ(p.exitCode(), 128 + SIGKILL);
    // terminate must also reap: an unwaited killed child would still appear in /proc as a zombie.
    EXPECT_EQ(stateOf(pid), 0) << "left a zombie";
    // Once the child has ended terminate returns 5, after close it returns 6, and wait on a closed
    // handle is false.
    EXPECT_EQ(p.terminate(), 5u);
    p.close();
    EXPECT_EQ(p.terminate(), 6u);
    EXPECT_FALSE(p.wait(0));
}

TEST_F(ProcessTest, ExitCodeOfAnOrdinaryEnd) { EXPECT_EQ(run("exit 7"), 7); }

TEST_F(ProcessTest, ADuplicateActsOnTheSameProcess) {
    Process p;
    ASSERT_EQ(p.start("/bin/sleep"_s, "sleep 60"_s), 0u);
    Process copy = p.duplicate();
    Process other;
    ASSERT_EQ(other.start("/bin/sleep"_s, "sleep 60"_s), 0u);
    // sameProcess compares the process behind the handles, so the duplicate matches and a separate
    // child does not.
    EXPECT_TRUE(copy.sameProcess(p));
    EXPECT_FALSE(other.sameProcess(p));
    EXPECT_EQ(copy.id(), p.id());
    EXPECT_EQ(copy.terminate(), 0u);
    copy.close();
    // Closing the duplicate after it killed the child must leave p able to wait and reap.
    EXPECT_TRUE(p.wait(5000));
    EXPECT_EQ(stateOf(p.id()), 0);
    EXPECT_FALSE(other.wait(0));
    EXPECT_EQ(other.terminate(), 0u);
}

TEST_F(ProcessTest, StartFailuresGiveWindowsCodes) {
    const std::string script = dir + "/not-executable";
    std::ofstream(script) << "#!/bin/sh\n";
    struct Case {
        String application;
        String commandLine;
        uint32_t error;
    };
    // Each failing start must return its code and leave the handle invalid: a missing program, a
    // script without execute permission, a command line with a zero byte.
    const std::vector<Case> cases = {
        {"/nonexistent/program"_s, ""_s, 2u},
        {String(script.c_str()), ""_s, 5u},
        {"/bin/true"_s, String("a\0b", 3), 87u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(str(c.application));
        Process p;
        EXPECT_EQ(p.start(c.application, c.commandLine), c.error);
        EXPECT_FALSE(p.isValid());
    }
}

// A child that outlives its handle is reaped once it ends, and handles do
// not pile up as descriptors.
TEST_F(ProcessTest, HandlesAreClosedAndOrphansReaped) {
    const int before = openDescriptors();
    // Each pass makes three handles on one child, one of them moved from; destroying them all must
    // release every descriptor.
    for (int i = 0; i < 50; ++i) {
        Process p;
        ASSERT_EQ(p.start("/bin/sleep"_s, "sleep 30"_s), 0u);
        Process copy = p.duplicate();
        Process moved(std::move(copy));
        p.terminate();
    }
    EXPECT_EQ(openDescriptors(), before);

    const std::string gate = dir + "/gate";
    Process orphan;
    ASSERT_EQ(orphan.start("/bin/sh"_s, String(("sh -c \"while [ ! -e " + gate + " ]; do sleep 0.01; done\"").c_str())), 0u);
    const int pid = orphan.id();
    // Closing the only handle leaves no one waiting on the child; the gate file then lets it exit
    // and become a zombie.
    orphan.close();
    std::ofstream(gate) << "";
    ASSERT_TRUE(eventually([&] { return stateOf(pid) == 'Z'; }));
    Process next;
    // By the time another start returns, the orphaned zombie must be gone.
    ASSERT_EQ(next.start("/bin/true"_s, ""_s), 0u);
    EXPECT_EQ(stateOf(pid), 0);
    EXPECT_TRUE(next.wait(5000));
    next.close();
    EXPECT_EQ(openDescriptors(), before);
}

}  // namespace

TEST_F(ProcessTest, ATiedChildEndsWithTheThreadThatStartedItAndAnUntiedOneDoesNot) {
    // Each child is started on a thread that ends at once: a tied child must die by SIGKILL within
    // five seconds, an untied one must still run after 300 ms and is terminated by hand.
    for (const bool tied : {true, false}) {
        SCOPED_TRACE(tied ? "tied" : "untied");
        Process p;
        std::thread starter([&] { ASSERT_EQ(p.start("/bin/sleep"_s, "sleep 60"_s, tied), 0u); });
        starter.join();
        ASSERT_TRUE(p.isValid());
        EXPECT_EQ(p.wait(tied ? 5000 : 300), tied);
        if (tied) {
            EXPECT_EQ(p.exitSignal(), SIGKILL);
            EXPECT_EQ(p.exitCode(), 128 + SIGKILL);
        } else {
            p.terminate();
        }
    }
}

TEST_F(ProcessTest, KillFromAnotherThreadEndsAWaitedProcessAndTheOwnerReapsIt) {
    Process p;
    ASSERT_EQ(p.start("/bin/sleep"_s, "sleep 60"_s), 0u);
    const int pid = p.id();
    // kill comes from another thread while the owner blocks in wait; the owner's wait must return
    // and reap.
    std::thread killer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(p.kill(), 0u);
    });
    EXPECT_TRUE(p.wait(5000));
    killer.join();
    EXPECT_EQ(p.exitSignal(), SIGKILL);
    EXPECT_EQ(stateOf(pid), 0) << "reaped by the owner's wait";
    // kill returns 5 after the child ended and 6 on a handle that never started.
    EXPECT_EQ(p.kill(), 5u);
    EXPECT_EQ(Process().kill(), 6u);
}
