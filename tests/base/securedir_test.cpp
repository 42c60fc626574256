/*
 * Tests SecureDirectory, which opens a chain of directories under a base, creating missing ones,
 * and then writes and removes files through the directory it checked. It also tests
 * writePrivateFile for a single path and sys::temporaryDirectory for root and other users. The
 * fixture makes a world-writable sticky base and a directory named elsewhere that planted links
 * point to, so the tests can assert that nothing appears or changes there. Shell commands with {t}
 * set up what another user might plant, and results are compared as numeric codes, 0 meaning
 * success.
 */
#include "base/securedir.h"

#include "base/arch/host.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace trivane;

namespace {

std::string str(const String& s) { return std::string(s.data(), s.length()); }

std::string readFile(const std::string& path) {
    // Binary mode reads zero bytes and exact lengths back unchanged.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// lstat does not follow links, so a planted or dangling symlink counts as existing.
bool exists(const std::string& path) {
    struct stat s;
    return lstat(path.c_str(), &s) == 0;
}

unsigned modeOf(const std::string& path) {
    struct stat s;
    // Keeps permission, setuid, setgid and sticky bits; a missing path gives 0, which no expected
    // mode equals.
    return lstat(path.c_str(), &s) == 0 ? s.st_mode & 07777 : 0;
}

class SecureDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/securedir_test.XXXXXX";
        temp = mkdtemp(pattern);
        // The temporary directory of the machine: anyone may add to it.
        ASSERT_EQ(chmod(temp.c_str(), 01777), 0);
        elsewhere = temp + "/elsewhere";
        ASSERT_EQ(mkdir(elsewhere.c_str(), 0777), 0);
    }
    void TearDown() override { std::system(("rm -rf '" + temp + "'").c_str()); }
    void sh(const std::string& command) {
        std::string c = command;
        // Replaces each {t} with the base path; a nonzero exit status fails the test and prints
        // the expanded command.
        for (size_t at; (at = c.find("{t}")) != std::string::npos;) c.replace(at, 3, temp);
        ASSERT_EQ(std::system(c.c_str()), 0) << c;
    }
    uint32_t openVpn(SecureDirectory& d) { return d.open(String((temp + "/").c_str()), "Velnor/AdminDaemon/VPN/alice_host"_s); }
    std::string temp, elsewhere;
};

TEST_F(SecureDirectoryTest, CreatesTheChainPrivately) {
    SecureDirectory d;
    ASSERT_EQ(openVpn(d), 0u);
    EXPECT_EQ(str(d.path()), temp + "/Velnor/AdminDaemon/VPN/alice_host/");
    // Every created directory, not just the last, must be owner-only.
    for (const char* part : {"/Velnor", "/Velnor/AdminDaemon", "/Velnor/AdminDaemon/VPN", "/Velnor/AdminDaemon/VPN/alice_host"})
        EXPECT_EQ(modeOf(temp + part), 0700u) << part;
    SecureDirectory again;
    // A base without the trailing slash and backslash separators reopen the existing chain to the
    // same normalized path.
    EXPECT_EQ(again.open(String(temp.c_str()), "Velnor\\AdminDaemon\\VPN\\alice_host"_s), 0u);
    EXPECT_EQ(str(again.path()), temp + "/Velnor/AdminDaemon/VPN/alice_host/");
}

// Another local user got there first: whatever is planted on the way is
// refused and nothing is made or removed through it.
TEST_F(SecureDirectoryTest, PlantedDirectoriesAreRefused) {
    struct Case {
        const char* name;
        std::string plant;
        uint32_t error;
    };
    // Two cases point a link at elsewhere, the first after seeding a log file there that must
    // survive; the others plant another owner, group or other write bits, or a regular file. A
    // directory of ours with mode 755 is accepted, so only write access by others is refused.
    const std::vector<Case> cases = {
        {"a link for the first directory", "mkdir -p {t}/elsewhere/AdminDaemon/VPN/alice_host && "
                                           "echo keep > {t}/elsewhere/AdminDaemon/VPN/alice_host/openvpn.log && "
                                           "ln -s {t}/elsewhere {t}/Velnor", 5},
        {"a link for the user's directory", "mkdir -p -m 700 {t}/Velnor/AdminDaemon/VPN && "
                                            "ln -s {t}/elsewhere {t}/Velnor/AdminDaemon/VPN/alice_host", 5},
        {"a directory of another user", "mkdir -p -m 700 {t}/Velnor/AdminDaemon && chown 65534 {t}/Velnor/AdminDaemon", 5},
        {"a group-writable directory", "mkdir -p -m 770 {t}/Velnor", 5},
        {"a directory writable by others", "mkdir -p -m 700 {t}/Velnor/AdminDaemon/VPN && chmod 703 {t}/Velnor/AdminDaemon/VPN", 5},
        {"a file instead of a directory", "mkdir -p -m 700 {t}/Velnor && touch {t}/Velnor/AdminDaemon", 5},
        {"a private directory of ours is fine", "mkdir -p -m 755 {t}/Velnor", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture is rebuilt for every case so each plant starts from an empty base.
        TearDown();
        SetUp();
        sh(c.plant);
        SecureDirectory d;
        EXPECT_EQ(openVpn(d), c.error);
        EXPECT_EQ(d.isOpen(), c.error == 0);
        EXPECT_FALSE(exists(elsewhere + "/alice_host"));
        EXPECT_FALSE(exists(elsewhere + "/VPN"));
        // Only the first case creates elsewhere/AdminDaemon; there the seeded log must keep its
        // content.
        if (exists(elsewhere + "/AdminDaemon")) {
            EXPECT_EQ(readFile(elsewhere + "/AdminDaemon/VPN/alice_host/openvpn.log"), "keep\n");
        }
    }
}

TEST_F(SecureDirectoryTest, BadComponentsAreRefused) {
    // Parent and current references, an empty component from a doubled slash, and an absolute
    // relative path are all refused with 123.
    for (const char* relative : {"Velnor/../x", "Velnor/./x", "Velnor//x", "/Velnor"}) {
        SCOPED_TRACE(relative);
        SecureDirectory d;
        EXPECT_EQ(d.open(String(temp.c_str()), String(relative)), 123u);
    }
}

// The directory is used through what was checked, even when its name is
// given to something else afterwards.
TEST_F(SecureDirectoryTest, ADirectorySwappedAfterTheCheckRedirectsNothing) {
    SecureDirectory d;
    ASSERT_EQ(openVpn(d), 0u);
    // After the check the directory is renamed and a link to elsewhere takes its name; the write
    // must land in the renamed directory.
    sh("mv {t}/Velnor/AdminDaemon/VPN/alice_host {t}/Velnor/AdminDaemon/VPN/moved && "
       "ln -s {t}/elsewhere {t}/Velnor/AdminDaemon/VPN/alice_host");
    EXPECT_EQ(d.writeFile("velnor.ovpn"_s, "text"_s), 0u);
    EXPECT_FALSE(exists(elsewhere + "/velnor.ovpn"));
    EXPECT_EQ(readFile(temp + "/Velnor/AdminDaemon/VPN/moved/velnor.ovpn"), "text");
}

TEST_F(SecureDirectoryTest, FilesArePrivateAndWrittenWhole) {
    SecureDirectory d;
    ASSERT_EQ(openVpn(d), 0u);
    const std::string vpn = temp + "/Velnor/AdminDaemon/VPN/alice_host/";
    // A longer earlier file with mode 644 must be replaced whole: no leftover tail, and mode 0600.
    sh("echo a-much-longer-earlier-text > " + vpn + "client.key && chmod 644 " + vpn + "client.key");
    EXPECT_EQ(d.writeFile("client.key"_s, "KEY"_s), 0u);
    EXPECT_EQ(readFile(vpn + "client.key"), "KEY");
    EXPECT_EQ(modeOf(vpn + "client.key"), 0600u);
    EXPECT_EQ(d.writeFile("new"_s, String("a\0b", 3)), 0u);
    EXPECT_EQ(readFile(vpn + "new"), std::string("a\0b", 3));
    EXPECT_EQ(modeOf(vpn + "new"), 0600u);

    sh("echo keep > {t}/elsewhere/target && ln -s {t}/elsewhere/target " + vpn + "link && mkfifo " + vpn + "fifo");
    bool opened = true;
    // A link or FIFO at the name is refused with 5 and the link target keeps its content; for the
    // link the opened flag comes back false.
    EXPECT_EQ(d.writeFile("link"_s, "x"_s, &opened), 5u);
    EXPECT_FALSE(opened);
    EXPECT_EQ(d.writeFile("fifo"_s, "x"_s), 5u);
    EXPECT_EQ(readFile(elsewhere + "/target"), "keep\n");
    // A name holding a separator is refused like a bad component.
    EXPECT_EQ(d.writeFile("a/b"_s, "x"_s), 123u);

    // removeFile removes the link itself, not its target; a second removal gives 2, and a write
    // after close gives 6.
    EXPECT_EQ(d.removeFile("link"_s), 0u);
    EXPECT_FALSE(exists(vpn + "link"));
    EXPECT_TRUE(exists(elsewhere + "/target"));
    EXPECT_EQ(d.removeFile("link"_s), 2u);
    d.close();
    EXPECT_EQ(d.writeFile("x"_s, "x"_s), 6u);
}

// A write the file system cuts short is a failure, not a truncated success,
// and leaves the file it was to replace as it was.
TEST_F(SecureDirectoryTest, AnIncompleteWriteFailsAndLeavesTheOldFile) {
    SecureDirectory d;
    ASSERT_EQ(openVpn(d), 0u);
    const std::string vpn = temp + "/Velnor/AdminDaemon/VPN/alice_host/";
    ASSERT_EQ(d.writeFile("velnor.ovpn"_s, "old"_s), 0u);
    // The write runs in a forked child under a 100-byte file size limit with SIGXFSZ ignored, so
    // writing 1000 bytes fails instead of killing it.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{100, 100};
        setrlimit(RLIMIT_FSIZE, &limit);
        bool opened = false;
        const uint32_t error = d.writeFile("velnor.ovpn"_s, String(std::string(1000, 'x').c_str()), &opened);
        // Exit 0 means the write failed after the file was opened, so the failure came from the
        // short write.
        _exit(error != 0 && opened ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(readFile(vpn + "velnor.ovpn"), "old");
    // The temporary file beside the target must be cleaned up after the failed write.
    EXPECT_FALSE(exists(vpn + ".velnor.ovpn.partial"));
    // A temporary file a crash left behind is replaced, not used.
    sh("echo stale > " + vpn + ".velnor.ovpn.partial");
    EXPECT_EQ(d.writeFile("velnor.ovpn"_s, "new"_s), 0u);
    EXPECT_EQ(readFile(vpn + "velnor.ovpn"), "new");
    EXPECT_FALSE(exists(vpn + ".velnor.ovpn.partial"));
}

TEST_F(SecureDirectoryTest, WritingByPath) {
    const std::string path = temp + "/file";
    // Writing by full path keeps the same rules: mode 0600, a link refused with 5 without creating
    // its target, a missing parent reported as 2.
    EXPECT_EQ(writePrivateFile(String(path.c_str()), "one"_s), 0u);
    EXPECT_EQ(readFile(path), "one");
    EXPECT_EQ(modeOf(path), 0600u);
    sh("ln -s {t}/elsewhere/target {t}/link");
    bool opened = true;
    EXPECT_EQ(writePrivateFile(String((temp + "/link").c_str()), "x"_s, &opened), 5u);
    EXPECT_FALSE(opened);
    EXPECT_FALSE(exists(elsewhere + "/target"));
    EXPECT_EQ(writePrivateFile(String((temp + "/missing/file").c_str()), "x"_s), 2u);
}

// Runs `body` in a child as nobody; its result is the exit status.
int asNobody(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        // Group is dropped before user, since once root is given up the group can no longer be
        // changed; 255 marks a failed drop.
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(255);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // An end by signal maps to 254.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 254;
}

// Without TMPDIR, root's temporary directory is one only root can write: a
// directory another user plants in /tmp first takes nothing from the daemon.
TEST(TemporaryDirectoryTest, RootsIsPrivateToRootAndNoPlantedDirectoryBlocksIt) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    const char* set = std::getenv("TMPDIR");
    const std::string saved = set ? set : "";
    unsetenv("TMPDIR");

    // As nobody, tries to plant a world-writable directory in /tmp first; planted records whether
    // this test made it, so only then is it removed.
    const bool planted = asNobody([] { return mkdir("/tmp/Velnor", 0777) == 0 ? 0 : 1; }) == 0;
    const std::string temp = str(sys::temporaryDirectory());
    // With TMPDIR unset, root gets a fixed directory owned by root with mode 0700, and a chain
    // opens there whatever was planted in /tmp.
    EXPECT_EQ(temp, "/var/lib/trivane/tmp/");
    struct stat s;
    ASSERT_EQ(stat("/var/lib/trivane/tmp", &s), 0);
    EXPECT_EQ(s.st_uid, 0u);
    EXPECT_EQ(s.st_mode & 07777, 0700u);
    SecureDirectory logs;
    EXPECT_EQ(logs.open(String(temp.c_str()).clone(), "Velnor/AdminDaemon/Logs"_s), 0u);

    // Another user keeps /tmp/ and can put nothing in root's.
    EXPECT_EQ(asNobody([] {
                  if (str(sys::temporaryDirectory()) != "/tmp/") return 1;
                  // As nobody, the temporary directory is /tmp/ and creating inside root's fails
                  // with EACCES.
                  return mkdir("/var/lib/trivane/tmp/Velnor2", 0777) != 0 && errno == EACCES ? 0 : 2;
              }),
              0);
    // A set TMPDIR is taken as given, for root too.
    setenv("TMPDIR", "/srv/elsewhere", 1);
    EXPECT_EQ(str(sys::temporaryDirectory()), "/srv/elsewhere/");

    if (planted) rmdir("/tmp/Velnor");
    // TMPDIR is put back as found, set or unset.
    if (set) setenv("TMPDIR", saved.c_str(), 1);
    else unsetenv("TMPDIR");
}

}  // namespace
