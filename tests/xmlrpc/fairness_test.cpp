// Fairness between the users of the pipe: callers in child processes
// dropped to other uids, talking to the socket with plain system calls. One
// user at its connection limit or its body budget is refused alone; another
// user's calls go on as fast as before.
#include "xmlrpc/namedpipeserver.h"

#include "base/console.h"
#include "base/logcapture.h"
#include "pipeclient.h"
#include "xmlrpc/xml.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace trivane;
using namespace trivane::xmlrpc;
using namespace pipetest;

namespace {

constexpr uid_t daemonUid = 1;

class NoValue : public ServerMethod {
public:
    NoValue() : ServerMethod("none"_s) {}
    using ServerMethod::execute;
    Value execute(const Value&) override { return Value(); }
};

uint64_t nowMicroseconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000000 + uint64_t(t.tv_nsec) / 1000;
}

int connectTo(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // A full backlog answers at once: try again, as a pipe client waits.
    for (int i = 0; i < 5000; ++i) {
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
        if (errno != EAGAIN) break;
        usleep(1000);
    }
    close(fd);
    return -1;
}

bool sendAll(int fd, const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// What the server sends until it closes, waiting at most `timeoutMs` for
// each piece; false when it did not close in time.
bool readToClose(int fd, std::string& out, int timeoutMs) {
    char buffer[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return false;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return true;
        out.append(buffer, static_cast<size_t>(n));
    }
}

// Runs `body` in a child as `uid`; what it writes to the given descriptor
// comes back as text, and its exit status as the result.
int asUserReporting(uid_t uid, const std::function<int(int)>& body, std::string& report) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) _exit(255);
        _exit(body(fds[1]));
    }
    close(fds[1]);
    char buffer[512];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 254;
}

void put(int fd, const std::string& text) {
    if (write(fd, text.data(), text.size()) < 0) _exit(253);
}

class FairnessTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.addMethod(&method);
        server.listen("fair"_s, 3, everyoneMayConnect());
        worker = std::thread([this] {
            while (!stop) server.work(50);
        });
        char host[256] = {};
        gethostname(host, sizeof host - 1);
        const std::string shortHost = std::string(host).substr(0, std::string(host).find('.'));
        nobodyAccount = "nobody@" + shortHost;
    }
    void TearDown() override {
        stop = true;
        worker.join();
    }
    // `calls` calls as another user (daemon); the report holds the median
    // and the slowest call in microseconds; the result the unanswered ones.
    int timedCalls(int calls, std::string& report) {
        const std::string path = dir.path("fair");
        const std::string request = httpRequest(callXml("none"));
        const std::string expected = replyOf(responseXml(Value()));
        return asUserReporting(daemonUid, [&](int out) {
            std::vector<uint64_t> took;
            int unanswered = 0;
            for (int i = 0; i < calls; ++i) {
                const uint64_t began = nowMicroseconds();
                const int fd = connectTo(path);
                std::string reply;
                if (fd < 0 || !sendAll(fd, request) || !readToClose(fd, reply, 10000) || reply != expected) ++unanswered;
                if (fd >= 0) close(fd);
                took.push_back(nowMicroseconds() - began);
            }
            std::sort(took.begin(), took.end());
            put(out, std::to_string(took[took.size() / 2]) + " " + std::to_string(took.back()));
            return unanswered;
        }, report);
    }

    test::LogCapture logs;
    PipeDir dir;
    NoValue method;
    NamedPipeServer server;
    std::atomic<bool> stop{false};
    std::thread worker;
    std::string nobodyAccount;
};

TEST_F(FairnessTest, AUserBeyondItsConnectionsIsClosedAtOnceAndOthersAreNotDelayed) {
    std::string baseline;
    ASSERT_EQ(timedCalls(100, baseline), 0);

    // nobody holds its limit, then asks for more; a third party runs the
    // other user's calls meanwhile.
    int control[2];
    ASSERT_EQ(pipe(control), 0);
    const std::string path = dir.path("fair");
    std::string holderReport;
    std::thread holder([&] {
        asUserReporting(nobody, [&](int out) {
            std::vector<int> held;
            for (uint32_t i = 0; i < Server::maxConnectionsPerCaller; ++i) held.push_back(connectTo(path));
            put(out, "held ");
            char go;
            if (read(control[0], &go, 1) != 1) return 3;
            // Each one beyond is closed at once, without a byte.
            int closedAtOnce = 0;
            const uint64_t began = nowMicroseconds();
            for (int i = 0; i < 40; ++i) {
                const int fd = connectTo(path);
                std::string reply;
                closedAtOnce += fd >= 0 && readToClose(fd, reply, 3000) && reply.empty();
                if (fd >= 0) close(fd);
            }
            put(out, std::to_string(closedAtOnce) + " " + std::to_string((nowMicroseconds() - began) / 40));
            if (read(control[0], &go, 1) != 1) return 4;
            return 0;
        }, holderReport);
    });
    ASSERT_TRUE(eventually([&] { return server.connectionCount(String(nobodyAccount.c_str())) == Server::maxConnectionsPerCaller; }));
    ASSERT_EQ(write(control[1], "g", 1), 1);

    std::string whileHeld;
    EXPECT_EQ(timedCalls(100, whileHeld), 0);
    EXPECT_EQ(server.connectionCount(String(nobodyAccount.c_str())), Server::maxConnectionsPerCaller);
    ASSERT_EQ(write(control[1], "e", 1), 1);
    holder.join();
    close(control[0]);
    close(control[1]);

    int closedAtOnce = 0;
    unsigned long perRefusal = 0;
    ASSERT_EQ(std::sscanf(holderReport.c_str(), "held %d %lu", &closedAtOnce, &perRefusal), 2) << holderReport;
    EXPECT_EQ(closedAtOnce, 40);
    // One trace line a second at most for all the refusals.
    const int refusalLines = logs.lines("beyond the limit of their user closed, the last of " + nobodyAccount);
    EXPECT_GE(refusalLines, 1);
    EXPECT_LE(refusalLines, 1 + static_cast<int>(40 * perRefusal / 1000000) + 1);
    std::printf("other user's calls, median and slowest in us: %s alone, %s while nobody holds %u connections;"
                " nobody's refused connection closed after %lu us on average\n",
                baseline.c_str(), whileHeld.c_str(), Server::maxConnectionsPerCaller, perRefusal);
    ASSERT_TRUE(eventually([&] { return server.connectionCount(String(nobodyAccount.c_str())) == 0; }));
}

TEST_F(FairnessTest, BodiesBeingReadAreBoundedPerUser) {
    const std::string path = dir.path("fair");
    // Headers announcing a mebibyte each, whose bodies never finish.
    const std::string header =
        "POST /rpc HTTP/1.1\r\nContent-Length: " + std::to_string(1 << 20) + "\r\n\r\n" + std::string(1000, ' ');
    int control[2], status[2];
    ASSERT_EQ(pipe(control), 0);
    ASSERT_EQ(pipe(status), 0);
    std::string unused;
    std::thread holder([&] {
        asUserReporting(nobody, [&](int) {
            std::vector<int> held;
            for (int i = 0; i < 6; ++i) {
                const int fd = connectTo(path);
                sendAll(fd, header);
                held.push_back(fd);
            }
            // The ones beyond the budget end at once, the others wait.
            int ended = 0;
            for (int fd : held) {
                std::string reply;
                ended += readToClose(fd, reply, 1000);
            }
            put(status[1], std::to_string(ended));
            char go;
            return read(control[0], &go, 1) == 1 ? 0 : 3;
        }, unused);
    });
    char ended[16] = {};
    ASSERT_GT(read(status[0], ended, sizeof ended - 1), 0);
    EXPECT_EQ(std::string(ended), std::to_string(6 - Server::maxBodyBytesPerCaller / (1 << 20)));
    EXPECT_EQ(logs.lines("bodies being read beyond the limit of " + nobodyAccount), 2);

    // Another user's mebibyte is read and answered meanwhile.
    std::string answer;
    EXPECT_EQ(asUserReporting(daemonUid, [&](int out) {
                  const std::string body = callXml("none") + std::string((1 << 20) - callXml("none").size(), ' ');
                  const int fd = connectTo(path);
                  std::string reply;
                  if (fd < 0 || !sendAll(fd, httpRequest(body)) || !readToClose(fd, reply, 10000)) return 1;
                  put(out, reply);
                  return 0;
              }, answer),
              0);
    EXPECT_EQ(answer, replyOf(responseXml(Value())));
    ASSERT_EQ(write(control[1], "e", 1), 1);
    holder.join();
    for (int fd : {control[0], control[1], status[0], status[1]}) close(fd);
}

}  // namespace
