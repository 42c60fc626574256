// The shared VPN state and "stopVpn" on real child processes: sessions and
// owners, delays, VPNs that end by themselves, the bounds on pending stops,
// and a tear-down while VPNs run and stop threads sleep.
#include "AdminDaemonDatas.h"
#include "RpcManageService.h"
#include "RpcStopVpn.h"
#include "base/logcapture.h"
#include "base/process.h"
#include "xmlrpc/faults.h"

#include <gtest/gtest.h>

#include <csignal>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace trivane;

namespace {

// Wraps the listed values into one array value, the form execute takes its parameters in.
xmlrpc::Value params(std::initializer_list<xmlrpc::Value> values) {
    Array<xmlrpc::Value> elements;
    for (const xmlrpc::Value& v : values) elements.append(v);
    return xmlrpc::Value(elements);
}

// Only s_admin is built with true, and the cases below let it stop a VPN another user launched.
const VpnCaller s_alice{"alice@host"_s, false};
const VpnCaller s_bob{"bob@host"_s, false};
const VpnCaller s_admin{"root@host"_s, true};

// Polls every 10 ms for up to ms. The last call of done() after the loop decides the result, so a
// condition met at the very end still counts.
bool waitUntil(const std::function<bool()>& done, int ms = 10000) {
    for (int i = 0; i < ms / 10 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

// Whether the process `pid` exists at all: an ended child that nobody
// reaped still does, as a zombie.
bool exists(int32_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

// Starts `command` (default: a long sleep) as a VPN of `owner`; its pid.
int32_t launch(AdminDaemonDatas& datas, const VpnCaller& owner, const char* session,
               const char* command = "exec sleep 300") {
    // With "exec", the shell is replaced by the command, so the pid returned is the sleeping
    // process itself.
    gc::Pointer<VpnProcess> vpn(
        new VpnProcess(&datas, owner, String(session), "/bin/sh"_s, "sh -c \""_s + command + "\""));
    {
        // The VPN is recorded under the state's lock before it is launched.
        Locker<Mutex> hold(datas.lock());
        EXPECT_TRUE(datas.addVpn(vpn));
    }
    EXPECT_EQ(vpn->launch(), 0u);
    return vpn->pid();
}

uint32_t recorded(AdminDaemonDatas& datas) {
    Locker<Mutex> hold(datas.lock());
    return datas.vpns().count();
}

}  // namespace

TEST(StopVpnTest, SessionAndOwnerDecideWhetherAVpnEnds) {
    // Each case gives the recorded session, the session asked for, the caller, and whether the VPN
    // must end. An empty session on either side matches, but only for the owner or s_admin. A
    // different session is never stopped, even for s_admin.
    struct Case {
        const char* recorded;
        const char* asked;
        const VpnCaller* caller;
        bool stops;
    };
    const Case cases[] = {
        {"A", "A", &s_alice, true},  {"A", "", &s_alice, true},  {"", "B", &s_alice, true},
        {"A", "B", &s_alice, false}, {"A", "A", &s_bob, false},  {"A", "", &s_bob, false},
        {"", "", &s_bob, false},     {"A", "A", &s_admin, true}, {"A", "", &s_admin, true},
        {"A", "B", &s_admin, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.recorded) + "/" + c.asked + " by " + std::string(c.caller->account.view()));
        test::LogCapture log;
        AdminDaemonDatas datas;
        const int32_t pid = launch(datas, s_alice, c.recorded);
        RpcStopVpn method(&datas);
        // Every call, refused or not, answers with no result. The stop runs on a thread of its
        // own, so the test first waits for pendingStops to drop to 0.
        EXPECT_FALSE(method.execute(params({String(c.asked), 0}), *c.caller).isValid());
        ASSERT_TRUE(waitUntil([&] { return datas.pendingStops() == 0; }));
        // When no stop is expected, 200 ms is enough to see the process still there without a 10 s
        // wait.
        ASSERT_EQ(waitUntil([&] { return !exists(pid); }, c.stops ? 10000 : 200), c.stops);
        EXPECT_EQ(recorded(datas), c.stops ? 0u : 1u) << "a VPN is recorded exactly while it runs";
        if (c.stops) {
            EXPECT_EQ(log.lines(std::string(c.asked) + " stopped VPN"), 1);
            EXPECT_TRUE(waitUntil([&] { return log.lines("VPN process " + std::to_string(pid) + " ended by signal 9") == 1; }));
        } else {
            EXPECT_EQ(log.lines(std::string(c.asked) + " did not launched the VPN"), 1);
            // The "another user" line is expected only when s_bob asks, since the VPN was launched
            // for the first user.
            const bool another = c.caller == &s_bob;
            EXPECT_EQ(log.lines("VPN process " + std::to_string(pid) + " of another user left running for bob@host"),
                      another ? 1 : 0);
        }
    }
}

TEST(StopVpnTest, WithoutAPipeNobodyIsNamedAndNothingIsStopped) {
    test::LogCapture log;
    AdminDaemonDatas datas;
    const int32_t pid = launch(datas, s_alice, "");
    RpcStopVpn method(&datas);
    // The call without a caller argument stops nothing, even for the empty session that matches
    // every recorded one.
    EXPECT_FALSE(method.execute(params({""_s, 0})).isValid());
    ASSERT_TRUE(waitUntil([&] { return datas.pendingStops() == 0; }));
    EXPECT_TRUE(exists(pid));
    EXPECT_EQ(recorded(datas), 1u);
}

TEST(StopVpnTest, WithoutAnyVpnTheStopFailsAsForAnInvalidHandle) {
    test::LogCapture log;
    AdminDaemonDatas datas;
    RpcStopVpn method(&datas);
    EXPECT_FALSE(method.execute(params({"A"_s, 0}), s_alice).isValid());
    ASSERT_TRUE(waitUntil([&] { return datas.pendingStops() == 0; }));
    // The log line written when no recorded VPN matches the stop.
    EXPECT_EQ(log.lines("can not stop VPN. Error: 6"), 1);
}

TEST(StopVpnTest, AVpnStartedDuringTheDelayIsNotTheOneStopped) {
    test::LogCapture log;
    AdminDaemonDatas datas;
    const int32_t first = launch(datas, s_alice, "A");
    RpcStopVpn method(&datas);
    // A 300 ms delay; the second VPN of the same session is launched while the stop waits. Only
    // the first must end.
    method.execute(params({"A"_s, 300}), s_alice);
    const int32_t second = launch(datas, s_alice, "A");
    ASSERT_TRUE(waitUntil([&] { return !exists(first); }));
    ASSERT_TRUE(waitUntil([&] { return datas.pendingStops() == 0; }));
    EXPECT_TRUE(exists(second));
    EXPECT_EQ(recorded(datas), 1u);
}

TEST(StopVpnTest, AVpnThatEndsByItselfIsReapedTracedAndForgotten) {
    struct Case {
        const char* command;
        const char* ending;
    };
    // One VPN exits by itself with status 3, and one kills itself with SIGTERM. Both must be
    // reaped, logged and dropped from the record.
    const Case cases[] = {{"exit 3", "ended with exit status 3"}, {"kill -TERM $$", "ended by signal 15"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        test::LogCapture log;
        AdminDaemonDatas datas;
        const int32_t pid = launch(datas, s_alice, "A", c.command);
        ASSERT_TRUE(waitUntil([&] { return recorded(datas) == 0; }));
        EXPECT_FALSE(exists(pid)) << "reaped, not left a zombie";
        EXPECT_EQ(log.lines("VPN process " + std::to_string(pid) + " " + c.ending), 1);
        // A later stop of its session finds nothing running.
        RpcStopVpn method(&datas);
        method.execute(params({"A"_s, 0}), s_alice);
        ASSERT_TRUE(waitUntil([&] { return datas.pendingStops() == 0; }));
        EXPECT_EQ(log.lines("can not stop VPN. Error: 6"), 1);
    }
}

TEST(StopVpnTest, ASecondSessionKeepsTheFirstRecordedAndTheTearDownEndsEveryVpn) {
    test::LogCapture log;
    auto datas = std::make_unique<AdminDaemonDatas>();
    std::vector<int32_t> pids = {launch(*datas, s_alice, "A"), launch(*datas, s_alice, "B"),
                                 launch(*datas, s_bob, "A")};
    EXPECT_EQ(recorded(*datas), 3u);
    uint32_t failures = 0;
    // endVpns returns how many VPNs it ended and counts failed ends in failures. Only the first
    // user's session "A" matches, so s_bob's "A" keeps running.
    EXPECT_EQ(datas->endVpns(s_alice, "A"_s, failures), 1u);
    EXPECT_EQ(failures, 0u);
    EXPECT_FALSE(exists(pids[0])) << "ended and reaped before endVpns returns";
    EXPECT_TRUE(exists(pids[1]));
    EXPECT_TRUE(exists(pids[2]));
    // Destroying the state ends the two VPNs still recorded.
    datas.reset();
    for (const int32_t pid : pids) EXPECT_FALSE(exists(pid));
}

TEST(StopVpnTest, PendingStopsAreBoundedInAllAndPerUserAndEndWithTheState) {
    test::LogCapture log;
    auto datas = std::make_unique<AdminDaemonDatas>();
    const int32_t pid = launch(*datas, s_alice, "A");
    RpcStopVpn method(datas.get());
    // Each stop waits a minute, so these all stay pending. The next one for the same user is
    // refused with the internal-error fault, and logged once.
    for (uint32_t i = 0; i < AdminDaemonDatas::maxPendingStopsPerUser; ++i)
        EXPECT_FALSE(method.execute(params({"other"_s, 60000}), s_bob).isValid());
    EXPECT_EQ(method.execute(params({"other"_s, 60000}), s_bob), xmlrpc::faultInternalError);
    EXPECT_EQ(log.lines("too many VPN stops pending for bob@host"), 1);
    // Another user still gets its places, and an elevated caller the rest.
    for (uint32_t i = 0; i < AdminDaemonDatas::maxPendingStopsPerUser; ++i)
        EXPECT_FALSE(method.execute(params({"other"_s, 60000}), s_alice).isValid());
    // s_admin keeps adding stops until the overall bound is reached. After that, even s_admin's
    // stop is refused.
    while (datas->pendingStops() < AdminDaemonDatas::maxPendingStops)
        ASSERT_FALSE(method.execute(params({"other"_s, 60000}), s_admin).isValid());
    EXPECT_EQ(method.execute(params({"A"_s, 0}), s_admin), xmlrpc::faultInternalError);
    // The sleepers end with the state, which ends the recorded VPN.
    datas.reset();
    EXPECT_FALSE(exists(pid));
}

TEST(StopVpnTest, ManyCallsOnManyThreadsLeaveNothingBehind) {
    test::LogCapture log;
    AdminDaemonDatas datas;
    RpcStopVpn method(&datas);
    std::atomic<int> answered{0};
    std::vector<int32_t> started;
    std::vector<std::thread> callers;
    const VpnCaller* users[] = {&s_alice, &s_bob, &s_admin, &s_alice};
    // Four threads make 25 calls each, so 100 answers in all, with delays of -1, 0 and 1 ms. Each
    // answer must be either no result or the internal-error fault.
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                if (t == 0 && i % 5 == 0) started.push_back(launch(datas, s_alice, "A"));
                const xmlrpc::Value result = method.execute(params({(i % 2 ? "A"_s : "B"_s), i % 3 - 1}), *users[t]);
                if (!result.isValid() || result == xmlrpc::faultInternalError) ++answered;
            }
        });
    }
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(answered.load(), 100);
    EXPECT_TRUE(waitUntil([&] { return datas.pendingStops() == 0; }));
}

TEST(StopVpnTest, DelaysAreKeptBetweenNothingAndAMinute) {
    // Negative delays become 0 and those above 60000 ms become 60000; INT32_MIN and INT32_MAX test
    // the extremes.
    const int64_t cases[][2] = {{-1, 0}, {INT32_MIN, 0}, {0, 0}, {10000, 10000}, {60000, 60000}, {60001, 60000},
                                {INT32_MAX, 60000}};
    for (const auto& c : cases) EXPECT_EQ(RpcStopVpn::effectiveDelay(c[0]), c[1]) << c[0];
}

TEST(ManageServiceTest, OnlyTheSuitesServicesAreManaged) {
    struct Case {
        const char* name;
        bool managed;
    };
    // Names that differ only in case are managed. Trailing text is accepted after the gateway name
    // but not after the agent name, and leading text never.
    const Case cases[] = {{"velnor agent", true},     {"VELNOR AGENT", true},      {"velnor agent2", false},
                          {"velnor gateway", true},   {"Velnor Gateway 3", true},  {"velnor gatewa", false},
                          {"velnor", false},          {"", false},                 {"my velnor agent", false}};
    for (const Case& c : cases) EXPECT_EQ(RpcManageService::isManaged(String(c.name)), c.managed) << c.name;
    // The gateway name is 14 characters, so longest is exactly maxTextLength characters; one more
    // character makes it unmanaged.
    const std::string longest = "velnor gateway" + std::string(RpcManageService::maxTextLength - 14, 'x');
    EXPECT_TRUE(RpcManageService::isManaged(String(longest.c_str())));
    EXPECT_FALSE(RpcManageService::isManaged(String((longest + "x").c_str())));
}

TEST(ManageServiceTest, WithoutTheCallersStreamNothingIsDone) {
    RpcManageService method;
    // With a null stream, the call fails with the bad-configuration fault before doing anything.
    EXPECT_EQ(method.execute(params({"velnor agent"_s, "start"_s}), nullptr), xmlrpc::faultBadConfiguration);
}
