// The management client driving Debian's real OpenVPN client, which a
// stand-in daemon starts through "startVpn", against a real OpenVPN server
// on loopback with a tun device.
#include "tunnel/ovpnmanagementclient.h"

#include "base/logcapture.h"
#include "openvpnserver.h"
#include "xmlrpc/client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <cstdlib>

using namespace trivane;
using namespace trivane::tunnel;
using namespace mgmttest;

namespace {

// Blank, quotes and a backslash: mangled unless quoted for OpenVPN's parser.
const char* const password = "p w \"q\" \\ 'x'";

class ManagementClientOpenVpnTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A missing OpenVPN binary fails the test, while an unusable tun device only skips it,
        // since that depends on the host.
        ASSERT_EQ(access(openvpnPath, X_OK), 0) << "scripts/setup.sh installs OpenVPN";
        const std::string why = tunUnusable();
        if (!why.empty()) GTEST_SKIP() << "the tunnel test needs a tun device: " << why;
        char pattern[] = "/tmp/mgmt_openvpn_test.XXXXXX";
        // mkdtemp turns XXXXXX into a unique directory. The trailing slash lets later paths be
        // made by simple appending.
        temp = std::string(mkdtemp(pattern)) + "/";
        server = std::make_unique<OpenVpnServer>(temp, password);
        std::string log;
        ASSERT_TRUE(server->start(log)) << log;
        managementAddress = "127.0.0.1:" + std::to_string(freePort());
        daemon = std::make_unique<StandInDaemon>(temp, managementAddress);
    }
    void TearDown() override {
        // The client is destroyed later on the recycle thread: end its thread
        // now, while the listener and the stand-in daemon still exist.
        if (client) {
            client->requestStop();
            client->wait(15000);
        }
        client = nullptr;
        daemon.reset();
        server.reset();
        // The whole temporary directory, with the server's files, is removed through the shell.
        if (!temp.empty()) std::system(("rm -rf '" + temp + "'").c_str());
    }

    // "startVpn" over the pipe, then the client on OpenVPN's management port.
    void startVpn(const char* pass) {
        Array<xmlrpc::Value> params;
        // The five parameters are the remote, the session id, an empty value and the remote twice.
        // The daemon's first recorded call echoes them joined by commas.
        for (const std::string& p : {server->remote(), std::string("session-42"), std::string(), server->remote(),
                                     server->remote()})
            params.append(xmlrpc::Value(String(p.c_str())));
        const xmlrpc::Value result =
            xmlrpc::NamedPipeClient("gate_admin_daemon"_s).execute("startVpn"_s, xmlrpc::Value(params), 5000);
        ASSERT_FALSE(result.isFault());
        OVpnManagementClientConfiguration conf;
        trivane::testing::MapReader reader(trivane::testing::Members{{"managedhost", managementAddress}});
        conf.loadConf(reader);
        client = new OvpnManagementClient(conf);
        // setCredentials refuses credentials it cannot send, so a false result ends the test here.
        ASSERT_TRUE(client->setCredentials("tester"_s, String(pass)));
        client->setSessionId("session-42"_s);
        // Nothing serves port 1, so an HTTP stop fallback cannot succeed.
        client->setFallbackAddress("127.0.0.1:1"_s);
        client->addListener(&events);
        // OpenVPN opens its management port a moment after it starts.
        const auto end = Clock::now() + std::chrono::seconds(20);
        // Each failed connect throws IOException and is retried after 50 ms. Once the 20 s
        // deadline has passed, the assertion fails and prints the daemon's log.
        for (;;) {
            try {
                client->connect(1000);
                break;
            } catch (const IOException&) {
                ASSERT_LT(Clock::now(), end) << readFile(daemon->logPath());
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        // start runs only after connect has succeeded.
        client->start();
    }

    test::LogCapture logs;
    pipetest::PipeDir pipeDir;
    std::string temp;
    std::string managementAddress;
    std::unique_ptr<OpenVpnServer> server;
    std::unique_ptr<StandInDaemon> daemon;
    EventLog events;
    gc::Pointer<OvpnManagementClient> client;
};

TEST_F(ManagementClientOpenVpnTest, ReleasesTheHoldLogsInAndReportsThePushedAddress) {
    startVpn(password);
    const std::string connected = "connected " + server->firstClientAddress();
    // Passing means the client got past the hold and the login, and that OpenVPN pushed the
    // address the server gives its first client.
    ASSERT_TRUE(events.waitFor(connected, 60)) << readFile(daemon->logPath()) << server->log();
    EXPECT_EQ(client->state(), OvpnManagementClient::Connected);
    EXPECT_EQ(str(client->vpnAddress()), server->firstClientAddress());
    const std::vector<std::string> seen = events.events();
    const auto authenticating = std::find(seen.begin(), seen.end(), "authenticating");
    EXPECT_EQ(seen.front(), "started");
    // The authenticating event must come before the connected event.
    EXPECT_TRUE(authenticating != seen.end() && authenticating < std::find(seen.begin(), seen.end(), connected));
    EXPECT_NE(logs.text().find("got version"), std::string::npos);

    client->requestStop();
    ASSERT_TRUE(events.waitFor("stopped", 20));
    // The stop call carries the session id and 10000.
    EXPECT_TRUE(daemon->waitForCall("stop session-42,10000"));
    EXPECT_TRUE(daemon->waitForExit(10000));
    EXPECT_EQ(daemon->calls().front(),
              "start session-42," + server->remote() + ",," + server->remote() + "," + server->remote());
}

// A bare word that starts with '#' is a comment to OpenVPN's parser.
TEST_F(ManagementClientOpenVpnTest, APasswordStartingWithAHashLogsIn) {
    const char* const pass = "#secret;x";
    // The password is written to the temporary directory's "expected" file before startVpn, so the
    // file is in place before the login.
    std::ofstream(temp + "expected") << pass;
    startVpn(pass);
    const std::string connected = "connected " + server->firstClientAddress();
    ASSERT_TRUE(events.waitFor(connected, 60)) << readFile(daemon->logPath()) << server->log();
    client->requestStop();
    ASSERT_TRUE(events.waitFor("stopped", 20));
    EXPECT_TRUE(daemon->waitForExit(10000));
}

TEST_F(ManagementClientOpenVpnTest, WrongPasswordReportsAuthFailedAndStops) {
    // This differs from the right password only in its last character.
    startVpn("p w \"q\" \\ 'y'");
    ASSERT_TRUE(events.waitFor("auth failed", 60)) << readFile(daemon->logPath()) << server->log();
    ASSERT_TRUE(events.waitFor("stopped", 20));
    EXPECT_EQ(client->state(), OvpnManagementClient::AuthFailed);
    EXPECT_TRUE(daemon->waitForCall("stop session-42,10000"));
    EXPECT_TRUE(daemon->waitForExit(10000));
    const std::vector<std::string> seen = events.events();
    // No event may start with "connected".
    EXPECT_TRUE(std::none_of(seen.begin(), seen.end(), [](const std::string& e) { return e.rfind("connected", 0) == 0; }));
}

}  // namespace
