// The Windows platform layer against the real system: error numbers as the
// system gives them, processes, the registry, threads and directories.
#include "base/arch/host.h"
#include "base/arch/thread.h"
#include "base/errors.h"
#include "base/mutex.h"
#include "base/arch/win32/pipesecurity.h"
#include "base/process.h"
#include "base/registry.h"
#include "base/securedir.h"
#include "base/semaphore.h"
#include "base/trustedfile.h"
#include "base/socket2.h"

#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>

using namespace trivane;

namespace {

std::string str(const String& s) { return std::string(s.data(), s.length()); }

std::string systemTool(const char* name) {
    char dir[MAX_PATH];
    const UINT n = GetSystemDirectoryA(dir, sizeof dir);
    return std::string(dir, n) + "\\" + name;
}

std::string selfPath() {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    return std::string(path, n);
}

// Runs `tool` with `arguments` and gives its exit code (-1 when it did not end).
int run(const std::string& tool, const std::string& arguments) {
    Process p;
    const uint32_t error = p.start(String(tool.c_str()), String(("\"" + tool + "\" " + arguments).c_str()));
    if (error != 0) return -1000 - static_cast<int>(error);
    if (!p.wait(30000)) return -1;
    return p.exitCode();
}

// The socket errors are Winsock's own numbers, raised as their classes.
TEST(Win32SocketTest, FailedCallsCarryTheWinsockNumber) {
    SocketAddress local("127.0.0.1:0"_s);
    Socket listener;
    listener.bind(local, false);
    listener.listen(5);
    const SocketAddress bound = listener.localAddress();

    // The port is taken: 10048 (WSAEADDRINUSE).
    Socket second;
    try {
        second.bind(bound, false);
        ADD_FAILURE() << "a second bind to a listening port succeeded";
    } catch (const ESocket& e) {
        EXPECT_EQ(e.code(), 10048);
        EXPECT_EQ(str(e.message()), "ESocketAddressInUse");
    }

    // Nobody listens any more: 10061 (WSAECONNREFUSED), with and without a time-out.
    listener.close();
    for (uint32_t timeoutMs : {0u, 2000u}) {
        SCOPED_TRACE(timeoutMs);
        Socket client;
        try {
            client.connect(bound, timeoutMs, NoMutex::instance());
            ADD_FAILURE() << "connected to a closed port";
        } catch (const ESocket& e) {
            EXPECT_EQ(e.code(), 10061);
            EXPECT_NE(str(e.text()).find("(10061)"), std::string::npos) << str(e.text());
        }
    }
}

// The raw Winsock result of binding `address` with SO_REUSEADDR set, the way
// another program would try to take over a port: 0 or the error number.
int bindWithReuseAddress(const SocketAddress& address) {
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const BOOL on = TRUE;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<u_short>(std::stoi(str(address.port()))));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int result = ::bind(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 ? 0 : WSAGetLastError();
    closesocket(s);
    return result;
}

// Asking for address reuse keeps the port exclusive while it is bound:
// neither the toolkit's sockets nor another program's SO_REUSEADDR socket can
// bind it, and once it is closed it can be bound again at once. Wine refuses
// the other program's takeover even without the exclusive use (it binds as
// Linux does), so under Wine that check holds either way; the toolkit's own
// second bind shows the mapping: with plain SO_REUSEADDR on both, Wine gives
// 10013 where the exclusive use gives 10048.
TEST(Win32SocketTest, AddressReuseKeepsAListeningPortExclusive) {
    Socket listener;
    listener.bind(SocketAddress("127.0.0.1:0"_s), true);
    listener.listen(5);
    const SocketAddress bound = listener.localAddress();
    {
        // A connection accepted and closed on the listener's side leaves
        // the port in TIME_WAIT.
        Socket client;
        client.connect(bound, 2000, NoMutex::instance());
        Socket accepted;
        listener.accept(accepted, 2000, NoMutex::instance());
        accepted.close();
        client.close();
    }
    for (bool reuse : {true, false}) {
        SCOPED_TRACE(reuse);
        Socket second;
        try {
            second.bind(bound, reuse);
            ADD_FAILURE() << "a second bind to a listening port succeeded";
        } catch (const ESocket& e) {
            EXPECT_EQ(e.code(), 10048);
        }
    }
    const int taken = bindWithReuseAddress(bound);
    EXPECT_TRUE(taken == WSAEADDRINUSE || taken == WSAEACCES) << "another program's socket bound the port: " << taken;

    listener.close();
    Socket again;
    again.bind(bound, true);
    again.listen(5);
    EXPECT_EQ(str(again.localAddress().port()), str(bound.port()));
    again.close();
}

// What startVpn and vpnclient ask of the management port: who listens on
// it, and what that process runs.
TEST(Win32HostTest, TheLoopbackListenerIsNamedWithItsProgram) {
    Socket listener;
    listener.bind(SocketAddress("127.0.0.1:0"_s), true);
    listener.listen(5);
    const uint16_t port = static_cast<uint16_t>(listener.localAddress().port().toInt());
    bool listening = false;
    uint32_t pid = 1;
    ASSERT_EQ(sys::loopbackListener(port, listening, pid), 0u);
    EXPECT_TRUE(listening);
    const uint32_t owner = pid;
    listener.close();
    ASSERT_EQ(sys::loopbackListener(port, listening, pid), 0u);
    EXPECT_FALSE(listening);

    String image;
    ASSERT_TRUE(sys::processImage(GetCurrentProcessId(), image));
    char own[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, own, sizeof own);
    EXPECT_TRUE(image.equalsIgnoreCase(String(own, length).toLower().cStr(), length)) << str(image);
    if (owner == 0) GTEST_SKIP() << "this system lists the listener without its process (Wine does)";
    EXPECT_EQ(owner, GetCurrentProcessId());
}

// Process errors are the numbers CreateProcessA leaves.
TEST(Win32ProcessTest, StartFailuresGiveTheSystemsNumbers) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("trivane-proc-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(dir);
    const std::string notProgram = (dir / "text.exe").string();
    std::ofstream(notProgram) << "not a program\r\n";
    const struct {
        std::string application;
        uint32_t error;
    } cases[] = {
        {(dir / "missing.exe").string(), 2},  // ERROR_FILE_NOT_FOUND
        {(dir / "no" / "x.exe").string(), 3},  // ERROR_PATH_NOT_FOUND
        {notProgram, 193},                     // ERROR_BAD_EXE_FORMAT
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.application);
        Process p;
        EXPECT_EQ(p.start(String(c.application.c_str()), "x"_s), c.error);
        EXPECT_FALSE(p.isValid());
    }
    std::filesystem::remove_all(dir);
}

TEST(Win32ProcessTest, ExitCodesAndTermination) {
    EXPECT_EQ(run(systemTool("cmd.exe"), "/c exit 7"), 7);

    SetEnvironmentVariableA("TRIVANE_SLEEPING_CHILD", "1");
    const std::string self = selfPath();
    Process child;
    ASSERT_EQ(child.start(String(self.c_str()),
                          String(("\"" + self + "\"").c_str())),
              0u);
    SetEnvironmentVariableA("TRIVANE_SLEEPING_CHILD", nullptr);
    EXPECT_GT(child.id(), 0);
    EXPECT_FALSE(child.wait(200));
    Process second = child.duplicate();
    ASSERT_TRUE(second.sameProcess(child));
    EXPECT_EQ(child.terminate(), 0u);
    ASSERT_TRUE(second.wait(5000));
    EXPECT_EQ(second.exitCode(), 1);
    // An ended process cannot be terminated again.
    EXPECT_EQ(child.terminate(), 5u);
    child.close();
    EXPECT_EQ(child.terminate(), 6u);
}

// Run again as the child of ExitCodesAndTermination, this program sleeps
// until it is terminated.
const bool s_sleepingChild = [] {
    if (!std::getenv("TRIVANE_SLEEPING_CHILD")) return false;
    Sleep(60000);
    std::exit(0);
}();

// Run again as the child of TheCommandLineReachesTheChildAsGiven, this
// program writes the command line it was given to the file named by
// TRIVANE_COMMAND_LINE_FILE.
const bool s_commandLineChild = [] {
    const char* file = std::getenv("TRIVANE_COMMAND_LINE_FILE");
    if (!file) return false;
    std::ofstream(file, std::ios::binary) << GetCommandLineA();
    std::exit(0);
}();

// The command line is the child's whole one, program name first; an empty
// one gives the quoted application path.
TEST(Win32ProcessTest, TheCommandLineReachesTheChildAsGiven) {
    const std::string self = selfPath();
    const std::string out = (std::filesystem::temp_directory_path() /
                             ("trivane-cmdline-" + std::to_string(GetCurrentProcessId()) + ".txt"))
                                .string();
    const struct {
        std::string commandLine;
        std::string seen;
    } cases[] = {
        {"\"" + self + "\" --config \"C:\\Velnor VPN\\velnor.ovpn\"",
         "\"" + self + "\" --config \"C:\\Velnor VPN\\velnor.ovpn\""},
        {"openvpn x", "openvpn x"},
        {"", "\"" + self + "\""},
    };
    SetEnvironmentVariableA("TRIVANE_COMMAND_LINE_FILE", out.c_str());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.commandLine);
        std::filesystem::remove(out);
        Process child;
        ASSERT_EQ(child.start(String(self.c_str()), String(c.commandLine.c_str())), 0u);
        ASSERT_TRUE(child.wait(30000));
        std::ifstream in(out, std::ios::binary);
        const std::string seen((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(seen, c.seen);
    }
    SetEnvironmentVariableA("TRIVANE_COMMAND_LINE_FILE", nullptr);
    std::filesystem::remove(out);
}

// Values written by the system's own registry tool, read back as stored.
TEST(Win32RegistryTest, ValuesWrittenByRegAreReadAsStored) {
    const std::string key = "HKLM\\SOFTWARE\\TrivaneTest" + std::to_string(GetCurrentProcessId());
    const std::string reg = systemTool("reg.exe");
    ASSERT_EQ(run(reg, "add " + key + " /v exe_path /t REG_SZ /d \"C:\\Program Files\\vpn\\vpn.exe\" /f"), 0);
    ASSERT_EQ(run(reg, "add " + key + " /v Count /t REG_DWORD /d 258 /f"), 0);

    RegistryKey k;
    const String subKey = String(key.substr(5).c_str());
    ASSERT_EQ(k.open(RegistryRoot::LocalMachine, subKey), 0u);
    String path;
    EXPECT_EQ(k.queryString("EXE_PATH"_s, path), 0u);
    EXPECT_EQ(str(path), "C:\\Program Files\\vpn\\vpn.exe");
    uint32_t size = 0;
    EXPECT_EQ(k.queryValue("count"_s, nullptr, size), 0u);
    ASSERT_EQ(size, 4u);
    uint32_t count = 0;
    EXPECT_EQ(k.queryValue("count"_s, &count, size), 0u);
    EXPECT_EQ(count, 258u);
    char tooSmall[4];
    size = sizeof tooSmall;
    EXPECT_EQ(k.queryValue("exe_path"_s, tooSmall, size), 234u);
    EXPECT_EQ(size, 29u);  // the text and its NUL
    EXPECT_EQ(k.queryValue("missing"_s, nullptr, size), 2u);

    RegistryKey none;
    EXPECT_EQ(none.open(RegistryRoot::LocalMachine, subKey + "\\Absent"), 2u);
    EXPECT_FALSE(none.isOpen());
    EXPECT_EQ(run(reg, "delete " + key + " /f"), 0);
}

// The temporary directory ends with a separator; a path too long for the
// 260-byte buffer is no directory at all.
TEST(Win32HostTest, TemporaryDirectoryAndItsLengthLimit) {
    char saved[32768];
    const DWORD savedLength = GetEnvironmentVariableA("TMP", saved, sizeof saved);
    const std::string longPath = "C:\\" + std::string(300, 'a');
    const struct {
        const char* tmp;
        const char* expected;
    } cases[] = {
        {"C:\\windows", "C:\\windows\\"},
        {longPath.c_str(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tmp);
        SetEnvironmentVariableA("TMP", c.tmp);
        EXPECT_EQ(str(sys::temporaryDirectory()), c.expected);
    }
    SetEnvironmentVariableA("TMP", savedLength ? saved : nullptr);
}

TEST(Win32HostTest, WellKnownDirectoriesAreAbsolute) {
    String profile, appData, current;
    ASSERT_TRUE(sys::profileDirectory(profile));
    ASSERT_TRUE(sys::applicationDataDirectory(appData));
    ASSERT_TRUE(sys::currentDirectory(current));
    for (const String* path : {&profile, &appData, &current}) {
        EXPECT_GE(path->length(), 3u);
        EXPECT_EQ(str(*path).substr(1, 2), ":\\") << str(*path);
    }
    EXPECT_EQ(str(appData).rfind(str(profile), 0), 0u) << str(appData);
    EXPECT_EQ(str(sys::systemDirectory()), systemTool("").substr(0, systemTool("").size() - 1));
}

TEST(Win32HostTest, VersionsToNames) {
    const struct {
        uint32_t platform, major, minor;
        const char* name;
    } cases[] = {
        {VER_PLATFORM_WIN32s, 3, 1, "Microsoft Win32"},
        {VER_PLATFORM_WIN32_WINDOWS, 4, 0, "Microsoft Windows 95"},
        {VER_PLATFORM_WIN32_WINDOWS, 4, 10, "Microsoft Windows 98"},
        {VER_PLATFORM_WIN32_NT, 5, 0, "Microsoft Windows 2000"},
        {VER_PLATFORM_WIN32_NT, 5, 1, "Microsoft Windows XP"},
        {VER_PLATFORM_WIN32_NT, 5, 2, "Microsoft Windows XP x64"},
        {VER_PLATFORM_WIN32_NT, 6, 0, "Microsoft Windows Vista"},
        {VER_PLATFORM_WIN32_NT, 6, 1, "Microsoft Windows 7"},
        {VER_PLATFORM_WIN32_NT, 6, 2, "Microsoft Windows 8"},
        {VER_PLATFORM_WIN32_NT, 6, 3, "Microsoft Windows NT family"},
        {VER_PLATFORM_WIN32_NT, 10, 0, "Microsoft Windows NT family"},
        {VER_PLATFORM_WIN32_NT, 4, 0, "Microsoft Windows NT family"},
        {3, 6, 2, "UNKNOWN"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(sys::windowsSystemName(c.platform, c.major, c.minor), c.name) << c.major << "." << c.minor;
}

// The manifest lets the system report its own version, as the kernel knows
// it, instead of 6.2 for every release since Windows 8.
TEST(Win32HostTest, TheHostIsDescribedByItsRealVersion) {
    using RtlGetVersionCall = LONG(WINAPI*)(OSVERSIONINFOW*);
    // Through void*: a function pointer of another type is what it is.
    const auto rtlGetVersion = reinterpret_cast<RtlGetVersionCall>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "RtlGetVersion")));
    ASSERT_NE(rtlGetVersion, nullptr);
    OSVERSIONINFOW real{};
    real.dwOSVersionInfoSize = sizeof real;
    ASSERT_EQ(rtlGetVersion(&real), 0);
    sys::OsVersion version;
    ASSERT_TRUE(sys::osVersion(version));
    EXPECT_EQ(version.major, real.dwMajorVersion);
    EXPECT_EQ(version.minor, real.dwMinorVersion);
    EXPECT_EQ(str(version.name), sys::windowsSystemName(real.dwPlatformId, real.dwMajorVersion, real.dwMinorVersion));
}

// Naming a thread raises the debuggers' exception, which nothing else may
// see, and leaves a description.
TEST(Win32ThreadTest, NamesReachTheSystem) {
    std::wstring seen;
    std::thread t([&] {
        sys::threadSetName("worker-7");
        using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
        const auto get = reinterpret_cast<GetDescription>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetThreadDescription")));
        PWSTR text = nullptr;
        if (get && SUCCEEDED(get(GetCurrentThread(), &text)) && text) {
            seen = text;
            LocalFree(text);
        }
    });
    t.join();
    EXPECT_EQ(seen, L"worker-7");
}

// The wait releases the mutex and starts waiting in one step, and holds it
// again on return, as deep as it was held.
TEST(Win32SyncTest, SemaphoreWaitReleasesTheMutexAtomically) {
    Mutex lock;
    Semaphore semaphore;
    ASSERT_NE(lock.nativeHandle(), nullptr);
    lock.lock();
    lock.lock();
    std::atomic<bool> posted{false};
    std::thread poster([&] {
        lock.lock();  // free only while the owner waits
        posted = true;
        semaphore.post();
        lock.unlock();
    });
    // One release of a doubly held mutex is not enough for the poster.
    EXPECT_FALSE(semaphore.wait(300, lock));
    lock.unlock();
    EXPECT_TRUE(semaphore.wait(10000, lock));
    EXPECT_TRUE(posted);
    poster.join();
    EXPECT_TRUE(lock.tryLock());
    lock.unlock();
    lock.unlock();
    CriticalSection section;
    EXPECT_EQ(section.nativeHandle(), nullptr);
}

// The pipe's access list as the system builds it. Wine stores an access
// list without enforcing it: what can be checked here is that it is built,
// says what it was given, and that a pipe is created with it.
TEST(Win32PipeSecurityTest, TheAccessListIsBuiltAndApplied) {
    Memory user, everyone;
    ASSERT_EQ(sys::processUserSid(user), 0u);
    ASSERT_EQ(sys::everyoneSid(everyone), 0u);
    EXPECT_EQ(std::string(everyone.data(), everyone.length()), std::string("\x01\x01\0\0\0\0\0\x01\0\0\0\0", 12));
    EXPECT_TRUE(IsValidSid(const_cast<char*>(user.data())));

    const struct {
        uint32_t everyoneAccess;
        bool everyoneConnects;
    } cases[] = {
        {sys::fileGenericRead | sys::fileGenericWrite, true},
        {sys::fileGenericRead, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.everyoneAccess);
        const sys::AccessEntry entries[] = {
            {everyone, c.everyoneAccess},
            {user, sys::fileGenericRead | sys::fileGenericWrite | sys::fileCreatePipeInstance},
        };
        sys::Acl* acl = nullptr;
        ASSERT_EQ(sys::setEntriesInAcl(entries, 2, acl), 0u);
        sys::SecurityDescriptor* descriptor = nullptr;
        ASSERT_EQ(sys::createSecurityDescriptor(acl, descriptor), 0u);
        EXPECT_EQ(sys::everyoneMayConnect(descriptor), c.everyoneConnects);

        SECURITY_ATTRIBUTES attributes{sizeof attributes, sys::nativeDescriptor(descriptor), FALSE};
        const std::string name = "\\\\.\\pipe\\trivane_acl_" + std::to_string(GetCurrentProcessId());
        HANDLE pipe = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_REJECT_REMOTE_CLIENTS,
                                       3, 4096, 4096, 0, &attributes);
        EXPECT_NE(pipe, INVALID_HANDLE_VALUE) << GetLastError();
        if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
    }

    const sys::AccessEntry broken[] = {{Memory("\x07", 1), sys::fileGenericRead}};
    sys::Acl* acl = nullptr;
    EXPECT_EQ(sys::setEntriesInAcl(broken, 1, acl), 87u);
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The private directories below the temporary directory: made with an access
// list of this account only, and refused when someone else could change them.
TEST(Win32SecureDirectoryTest, PrivateDirectoriesAndTheirFiles) {
    const std::filesystem::path base = std::filesystem::temp_directory_path() /
                                       ("trivane-sd-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(base);
    const String baseText = String(base.string().c_str());

    SecureDirectory dir;
    ASSERT_EQ(dir.open(baseText, "Velnor/AdminDaemon\\VPN\\user"_s), 0u);
    EXPECT_EQ(str(dir.path()), base.string() + "\\Velnor\\AdminDaemon\\VPN\\user\\");
    bool opened = false;
    EXPECT_EQ(dir.writeFile("velnor.ovpn"_s, "long old contents"_s, &opened), 0u);
    EXPECT_TRUE(opened);
    EXPECT_EQ(dir.writeFile("velnor.ovpn"_s, "new"_s), 0u);
    EXPECT_EQ(readAll(str(dir.path()) + "velnor.ovpn"), "new");
    for (const char* name : {"", ".", "..", "a\\b", "a/b", "c:x"}) EXPECT_EQ(dir.writeFile(String(name), "x"_s), 123u) << name;
    EXPECT_EQ(dir.removeFile("velnor.ovpn"_s), 0u);
    EXPECT_EQ(dir.removeFile("velnor.ovpn"_s), 2u);
    dir.close();
    EXPECT_EQ(dir.writeFile("x"_s, "x"_s), 6u);
    EXPECT_EQ(dir.open(baseText, "a/../b"_s), 123u);

    // A directory another user planted, open to everyone. Wine keeps no
    // access list of its own for files: it shows the Unix mode as one, and
    // sets the mode from the list given afterwards (at creation the umask
    // would take the write bits away again).
    const std::string planted = base.string() + "\\Planted";
    ASSERT_TRUE(CreateDirectoryA(planted.c_str(), nullptr));
    PSECURITY_DESCRIPTOR open = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P(A;;FA;;;WD)", SDDL_REVISION_1, &open, nullptr));
    BOOL present = FALSE, defaulted = FALSE;
    PACL everyone = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(open, &present, &everyone, &defaulted));
    ASSERT_EQ(SetNamedSecurityInfoA(const_cast<char*>(planted.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, everyone, nullptr),
              static_cast<DWORD>(ERROR_SUCCESS));
    LocalFree(open);
    EXPECT_EQ(dir.open(baseText, "Planted\\VPN"_s), 5u);
    EXPECT_FALSE(std::filesystem::exists(base / "Planted" / "VPN"));

    // A file is read only when nobody else could have chosen its contents.
    const std::string own = base.string() + "\\own.txt", inPlanted = planted + "\\file.txt";
    ASSERT_EQ(writePrivateFile(String(own.c_str()), "exe_path"_s), 0u);
    std::ofstream(inPlanted) << "planted";
    const struct {
        std::string path;
        uint32_t maxSize;
        uint32_t error;
        const char* content;
    } cases[] = {
        {own, 100, 0, "exe_path"},
        {own, 4, 8, ""},
        {base.string() + "\\missing.txt", 100, 2, ""},
        {inPlanted, 100, 5, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Memory content;
        EXPECT_EQ(readTrustedFile(String(c.path.c_str()), content, c.maxSize), c.error);
        EXPECT_EQ(std::string(content.data(), content.length()), c.content);
    }
    std::filesystem::remove_all(base);
}

}  // namespace
