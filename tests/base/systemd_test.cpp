// The systemd side of the Linux service manager that needs no running
// systemd: unit names, who counts as started by systemd, and the notify
// protocol on a socket of the test's own.
#include "base/arch/posix/systemd.h"
#include "support/childprocess.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace trivane::scm::systemd {
namespace {

TEST(SystemdTest, ServiceNamesMapToUnitNames) {
    const struct {
        const char* name;
        const char* unit;
    } cases[] = {
        {"velnor agent", "velnor-agent.service"},
        {"Velnor Gateway2", "velnor-gateway2.service"},
        {"Velnor Admin Daemon", "velnor-admin-daemon.service"},
        {"velnor gateway_x.y:z", "velnor-gateway_x.y:z.service"},
        // What a unit name cannot hold, or a path could make of it.
        {"", ""},
        {"velnor gateway/../x", ""},
        {"velnor gateway\\x", ""},
        {"velnor gateway\n", ""},
        {"velnor gateway\xc3\xa9", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(std::string(unitName(String(c.name)).cStr()), c.unit) << c.name;
    EXPECT_TRUE(unitName(String(std::string(300, 'a').c_str())).isEmpty());
}

TEST(SystemdTest, AnExplicitDatabaseDirectoryKeepsTheDatabase) {
    setenv("TRIVANE_SCM_DIR", "/var/lib/trivane/scm", 1);
    EXPECT_FALSE(managesServices());
    unsetenv("TRIVANE_SCM_DIR");
}

// The variables as systemd sets them for the process it executes.
void setServiceVariables(const char* socket, const char* invocation, pid_t executed) {
    unsetenv("NOTIFY_SOCKET");
    unsetenv("INVOCATION_ID");
    if (socket) setenv("NOTIFY_SOCKET", socket, 1);
    if (invocation) setenv("INVOCATION_ID", invocation, 1);
    setenv("SYSTEMD_EXEC_PID", std::to_string(executed).c_str(), 1);
}

TEST(SystemdTest, OnlyTheProcessSystemdExecutedIsItsService) {
    const struct {
        const char* socket;
        const char* invocation;
        bool executed;
        bool started;
        const char* taken;
    } cases[] = {
        {"/run/systemd/notify", "abc", true, true, "/run/systemd/notify"},
        {nullptr, "abc", true, true, ""},
        {"@abstract", nullptr, true, true, "@abstract"},
        // Inherited from a service by a process it started.
        {"/run/systemd/notify", "abc", false, false, ""},
        {nullptr, nullptr, true, false, ""},
    };
    for (const auto& c : cases) {
        setServiceVariables(c.socket, c.invocation, c.executed ? getpid() : getpid() + 1);
        bool started = !c.started;
        const String taken = takeNotifySocket(started);
        EXPECT_EQ(started, c.started) << c.socket << " " << c.executed;
        EXPECT_EQ(std::string(String(taken).cStr()), c.taken);
        // Taken from the environment only by the service itself, so that
        // what it starts cannot speak for it.
        const char* left = std::getenv("NOTIFY_SOCKET");
        EXPECT_EQ(left != nullptr, c.socket != nullptr && !c.started) << c.socket;
    }
    unsetenv("NOTIFY_SOCKET");
    unsetenv("INVOCATION_ID");
    unsetenv("SYSTEMD_EXEC_PID");
}

// A datagram socket bound to `name` ("@..." abstract); -1 on failure.
int boundDatagramSocket(const std::string& name, sockaddr_un& address, socklen_t& length) {
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    if (name[0] == '@') address.sun_path[0] = 0;
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST(SystemdTest, StatesReachTheNotifySocketOnAPathOrAnAbstractName) {
    testsupport::TempDir temp;
    for (const std::string& name : {temp.path() + "/notify", "@trivane-notify-test-" + std::to_string(getpid())}) {
        sockaddr_un address;
        socklen_t length;
        const int fd = boundDatagramSocket(name, address, length);
        ASSERT_GE(fd, 0) << name;
        for (const char* state : {"READY=1", "STOPPING=1"}) {
            ASSERT_TRUE(notify(String(name.c_str()), state)) << name;
            char received[64] = {};
            EXPECT_EQ(recv(fd, received, sizeof received - 1, MSG_DONTWAIT), static_cast<ssize_t>(std::strlen(state)));
            EXPECT_STREQ(received, state);
        }
        close(fd);
    }
    EXPECT_FALSE(notify(String(), "READY=1"));
    EXPECT_FALSE(notify(String((temp.path() + "/nobody-listens").c_str()), "READY=1"));
}

}  // namespace
}  // namespace trivane::scm::systemd
