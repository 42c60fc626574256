/*
 * Tests the OpenVPN management client configuration: its built-in defaults, the file paths it
 * derives from the VPN directory, the built-in PEM credentials, loading from a configuration
 * reader, the management address check, and the ConfReadHelper that reads one key. MapReader
 * serves keys from a map, records which keys were fetched and can be made to fail on one key.
 * ErrorLog sends ERROR output to a scratch file so tests can check what was logged. Thrown
 * exceptions are matched by the string that test::thrown returns.
 */
#include "tunnel/ovpnmanagementclientconfiguration.h"

#include "base/confhelper.h"
#include "base/console.h"
#include "base/exception.h"
#include "base/process.h"
#include "base/securedir.h"
#include "base/testutil.h"
#include "confreader.h"
#include "support/platform.h"
#include "support/text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>


using namespace trivane;
using namespace trivane::tunnel;

namespace {

using trivane::testing::str;
using trivane::testing::MapReader;
using trivane::testing::Members;

// The ERROR lines logged while it lives.
class ErrorLog {
public:
    // m_dir is declared before m_path, so it is built first and m_path can be taken from it in the
    // initializer list.
    ErrorLog() : m_path(m_dir.path("errors.log")) {
        Console::instance()->setOutput(LogError, String(m_path.c_str()));
    }
    // Sends error output back to stdout so later tests log normally.
    ~ErrorLog() { Console::instance()->setOutput(LogError, "stdout"_s); }
    // Reads the whole file on each call, so it sees every line logged so far.
    std::string text() const {
        std::ifstream in(m_path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    testutil::ScratchDir m_dir;
    std::string m_path;
};

// Checks every field except the client key against a default-constructed configuration or the
// known default strings.
void expectDefaultsExceptKey(const OVpnManagementClientConfiguration& conf) {
    const OVpnManagementClientConfiguration defaults;
    EXPECT_EQ(str(conf.caCrt()), str(defaults.caCrt()));
    EXPECT_EQ(str(conf.clientCrt()), str(defaults.clientCrt()));
    EXPECT_EQ(str(conf.vpnDir()), "");
    EXPECT_EQ(str(conf.managedHost()), "127.0.0.1:1195");
    EXPECT_EQ(str(conf.linuxCmd()), "pkexec openvpn %c");
}

// Each path is the VPN directory joined directly with a file name, with no separator added. The
// directory must therefore end in its own separator; with no directory the path is the bare name.
TEST(OVpnManagementClientConfigurationTest, DefaultsAndPaths) {
    OVpnManagementClientConfiguration conf;
    EXPECT_EQ(str(conf.confFilePath()), "velnor.ovpn");
    EXPECT_EQ(str(conf.managedHost()), "127.0.0.1:1195");
    EXPECT_EQ(str(conf.linuxCmd()), "pkexec openvpn %c");
    conf.setVpnDir("C:\\Temp\\Velnor\\AdminDaemon\\VPN\\alice_CORP\\"_s);
    const std::string dir = "C:\\Temp\\Velnor\\AdminDaemon\\VPN\\alice_CORP\\";
    EXPECT_EQ(str(conf.confFilePath()), dir + "velnor.ovpn");
    EXPECT_EQ(str(conf.caFilePath()), dir + "ca.crt");
    EXPECT_EQ(str(conf.certFilePath()), dir + "client.crt");
    EXPECT_EQ(str(conf.keyFilePath()), dir + "client.key");
    EXPECT_EQ(str(conf.logFilePath()), dir + "openvpn.log");
}

// Changing the copy's directory leaves the source's path as it was, and the credentials stay
// equal.
TEST(OVpnManagementClientConfigurationTest, ACopyIsIndependent) {
    OVpnManagementClientConfiguration source;
    source.setVpnDir("/a/"_s);
    OVpnManagementClientConfiguration copy(source);
    copy.setVpnDir("/b/"_s);
    EXPECT_EQ(str(source.confFilePath()), "/a/velnor.ovpn");
    EXPECT_EQ(str(copy.confFilePath()), "/b/velnor.ovpn");
    EXPECT_EQ(str(copy.clientKey()), str(source.clientKey()));
}

// Each PEM text: one block of the given label, CR LF line ends, base64
// lines of 64 characters but the last.
TEST(OVpnManagementClientConfigurationTest, BuiltInPemTextsHaveTheirForm) {
    const OVpnManagementClientConfiguration conf;
    const std::vector<std::pair<std::string, std::string>> texts = {
        {str(conf.caCrt()), "CERTIFICATE"}, {str(conf.clientCrt()), "CERTIFICATE"}, {str(conf.clientKey()), "PRIVATE KEY"}};
    for (const auto& [pem, label] : texts) {
        SCOPED_TRACE(label);
        std::vector<std::string> lines;
        size_t start = 0;
        // Splits the text at each CR LF; start reaches the text length only if the text ends with
        // CR LF.
        for (size_t end; (end = pem.find("\r\n", start)) != std::string::npos; start = end + 2)
            lines.push_back(pem.substr(start, end - start));
        EXPECT_EQ(start, pem.size()) << "text after the last CR LF";
        // The first LF must sit right after the first CR.
        EXPECT_EQ(pem.find('\n'), pem.find("\r\n") + 1);
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines.front(), "-----BEGIN " + label + "-----");
        EXPECT_EQ(lines.back(), "-----END " + label + "-----");
        // Every data line except the last must be exactly 64 characters; the loop stops before the
        // last data line and the END line.
        for (size_t i = 1; i + 2 < lines.size(); ++i) EXPECT_EQ(lines[i].size(), 64u) << "line " << i;
        EXPECT_LE(lines[lines.size() - 2].size(), 64u);
        // Equal counts of CR and LF catch a stray bare CR or LF anywhere in the text.
        EXPECT_EQ(std::count(pem.begin(), pem.end(), '\n'), std::count(pem.begin(), pem.end(), '\r'));
    }
}

// openssl itself checks that the CA signed the client certificate and the
// server certificate kept beside the tests, and that the key is the
// client's.
TEST(OVpnManagementClientConfigurationTest, BuiltInCredentialsBelongTogether) {
    if (test::windowsTarget) GTEST_SKIP() << "the check runs openssl through /bin/sh, which Windows lacks";
    const testutil::ScratchDir scratch;
    const std::string dir = scratch.path();
    SecureDirectory directory;
    ASSERT_EQ(directory.open(String(dir.c_str()), ""_s), 0u);
    const OVpnManagementClientConfiguration conf;
    ASSERT_EQ(directory.writeFile("ca.crt"_s, conf.caCrt()), 0u);
    ASSERT_EQ(directory.writeFile("client.crt"_s, conf.clientCrt()), 0u);
    ASSERT_EQ(directory.writeFile("client.key"_s, conf.clientKey()), 0u);
    // server.crt is read from this test data directory.
    const std::string data = TRIVANE_TUNNEL_TEST_DATA;
    // Passes only if the CA verifies both certificates, the public key in the client certificate
    // matches the one derived from the key, openssl can parse the key, and the key file has the
    // unencrypted PKCS#8 header.
    const std::string script =
        "cd '" + dir + "' && openssl verify -CAfile ca.crt client.crt '" + data + "/server.crt' >/dev/null && "
        "openssl x509 -in client.crt -noout -pubkey > cert.pub && openssl pkey -in client.key -pubout > key.pub && "
        "cmp -s cert.pub key.pub && "
        "openssl pkey -in client.key -noout -text | grep -q 'Private-Key' && "
        "grep -q 'BEGIN PRIVATE KEY' client.key";
    Process check;
    // The script is wrapped in double quotes for sh -c, so it uses only single quotes inside.
    ASSERT_EQ(check.start("/bin/sh"_s, String(("sh -c \"" + script + "\"").c_str())), 0u);
    // wait must return true within its 30000 limit before the exit code is read.
    ASSERT_TRUE(check.wait(30000));
    EXPECT_EQ(check.exitCode(), 0);
}

TEST(OVpnManagementClientConfigurationTest, LoadingOnlyTheClientKeyChangesNothingElse) {
    // Only clientkey is present; the absent keys keep their defaults without an error.
    MapReader reader(Members{{"clientkey", "KEY"}});
    OVpnManagementClientConfiguration conf;
    conf.loadConf(reader);
    EXPECT_EQ(str(conf.clientKey()), "KEY");
    expectDefaultsExceptKey(conf);
}

TEST(OVpnManagementClientConfigurationTest, LoadingEveryKey) {
    MapReader reader(Members{{"cacrt", "CA"}, {"clientcrt", "CRT"}, {"clientkey", "KEY"}, {"vpndir", "/v/"},
                      {"managedhost", "localhost:7505"}, {"linuxcmd", "openvpn %c"}});
    OVpnManagementClientConfiguration conf;
    conf.loadConf(reader);
    EXPECT_EQ(str(conf.caCrt()), "CA");
    EXPECT_EQ(str(conf.clientCrt()), "CRT");
    EXPECT_EQ(str(conf.clientKey()), "KEY");
    EXPECT_EQ(str(conf.keyFilePath()), "/v/client.key");
    EXPECT_EQ(str(conf.managedHost()), "localhost:7505");
    EXPECT_EQ(str(conf.linuxCmd()), "openvpn %c");
    // Keys are fetched in this fixed order, which matters because loading stops at a rejected
    // managedhost.
    EXPECT_EQ(reader.fetched,
              (std::vector<std::string>{"cacrt", "clientcrt", "clientkey", "vpndir", "managedhost", "linuxcmd"}));
}

TEST(OVpnManagementClientConfigurationTest, ManagementAddressNeedsAUsablePort) {
    // A port of 0, a missing or empty port, a non-numeric port, an empty or unclosed bracketed
    // host, and a stray bracket are all rejected. An empty host, port 00 and text after a second
    // colon behind a nonzero port are accepted.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"127.0.0.1:1195", true}, {"127.0.0.1:00", true},  {"host:0:extra", false}, {"host:1195:extra", true},
        {"[::1]:1195", true},     {"127.0.0.1:0", false},  {"127.0.0.1", false},    {"127.0.0.1:", false},
        {"host::x", false},       {"[]:1195", false},      {"[::1]", false},        {"a[b:1", false},
        {":1195", true},
    };
    for (const auto& [address, accepted] : cases) {
        SCOPED_TRACE(address);
        EXPECT_EQ(isUsableManagementAddress(String(address.c_str())), accepted);
        MapReader reader(Members{{"vpndir", "/v/"}, {"managedhost", address}, {"linuxcmd", "x"}});
        OVpnManagementClientConfiguration conf;
        // An accepted address lets loading go on to linuxcmd, which comes after managedhost.
        if (accepted) {
            conf.loadConf(reader);
            EXPECT_EQ(str(conf.linuxCmd()), "x");
        } else {
            EXPECT_EQ(test::thrown([&] { conf.loadConf(reader); }),
                      "EConfBadValue:ovpnmanagementclientconfiguration:170");
            // What was read before stays, the rejected text is kept, the rest is not read.
            EXPECT_EQ(str(conf.vpnDir()), "/v/");
            EXPECT_EQ(str(conf.linuxCmd()), "pkexec openvpn %c");
        }
        // Either way the configuration holds the address text as read.
        EXPECT_EQ(str(conf.managedHost()), address);
    }
}

// Failing to read clientcrt is logged and skipped: the default certificate stays, and vpndir,
// which comes later, is still read.
TEST(OVpnManagementClientConfigurationTest, UnreadableKeyIsLoggedAndSkipped) {
    ErrorLog errors;
    MapReader reader(Members{{"clientcrt", "CRT"}, {"vpndir", "/v/"}}, "clientcrt");
    OVpnManagementClientConfiguration conf;
    conf.loadConf(reader);
    EXPECT_EQ(str(conf.clientCrt()), str(OVpnManagementClientConfiguration().clientCrt()));
    EXPECT_EQ(str(conf.vpnDir()), "/v/");
    EXPECT_NE(errors.text().find("ERROR ConfReadHelper.readKey Error while reading key: \"clientcrt\"\n"),
              std::string::npos);
}

TEST(OVpnManagementClientConfigurationTest, StreamsAreNotImplemented) {
    // Any raw read, raw write or string write fails the test, so each of these methods must throw
    // before it touches the stream.
    struct NoReader : IReader {
        void read(void*, uint32_t) override { ADD_FAILURE() << "read"; }
    } reader;
    struct NoWriter : IWriter, IConfWriter {
        void write(const void*, uint32_t) override { ADD_FAILURE() << "write"; }
        IConfWriter& member(const String&) override { return *this; }
        void writeInt(int32_t) override {}
        void writeBool(bool) override {}
        void writeString(const String&) override { ADD_FAILURE() << "writeString"; }
    } writer;
    OVpnManagementClientConfiguration conf;
    EXPECT_EQ(test::thrown([&] { conf.loadStream(reader); }), "ENotImplemented:ovpnmanagementclientconfiguration:151");
    EXPECT_EQ(test::thrown([&] { conf.saveConf(writer); }), "ENotImplemented:ovpnmanagementclientconfiguration:155");
    EXPECT_EQ(test::thrown([&] { conf.saveStream(writer); }), "ENotImplemented:ovpnmanagementclientconfiguration:147");
}

// With mandatory false, readKey returns false for both an absent key and an unreadable one; with
// true, both throw EConfMissingKey. out keeps its old value in all four cases, and the log gets a
// missing-tag line for the absent key and a read-error line for the broken one.
TEST(ConfReadHelperTest, MandatoryAndOptionalKeys) {
    ErrorLog errors;
    MapReader reader(Members{{"present", "value"}, {"broken", "x"}}, "broken");
    String out = "untouched"_s;
    EXPECT_TRUE(ConfReadHelper::readKey(reader, "present", out, true));
    EXPECT_EQ(str(out), "value");
    out = "untouched"_s;
    EXPECT_FALSE(ConfReadHelper::readKey(reader, "absent", out, false));
    EXPECT_FALSE(ConfReadHelper::readKey(reader, "broken", out, false));
    EXPECT_EQ(str(out), "untouched");
    EXPECT_EQ(test::thrown([&] { ConfReadHelper::readKey(reader, "absent", out, true); }),
              "EConfMissingKey:confhelper:157");
    EXPECT_EQ(test::thrown([&] { ConfReadHelper::readKey(reader, "broken", out, true); }),
              "EConfMissingKey:confhelper:169");
    EXPECT_EQ(str(out), "untouched");
    const std::string log = errors.text();
    EXPECT_NE(log.find("ERROR ConfReadHelper.readKey Missing tag: <absent>\n"), std::string::npos);
    EXPECT_NE(log.find("ERROR ConfReadHelper.readKey Error while reading key: \"broken\"\n"), std::string::npos);
}

}  // namespace
