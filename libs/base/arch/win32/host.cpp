// The process and the host on Windows.
#include "base/arch/host.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <lm.h>
#include <shlobj.h>

#include <memory>
#include <vector>

namespace trivane::sys {

namespace {

// The directory queries' buffers hold 260 bytes; a result that does not fit
// leaves the buffer unwritten and counts as a failure.
String directory(UINT (WINAPI* query)(LPSTR, UINT)) {
    char buffer[MAX_PATH];
    const UINT n = query(buffer, sizeof buffer);
    // A query reports the size it needs when the buffer is too small, so `n` equal to or above 260
    // means nothing usable was written; an empty String stands for failure here.
    if (n == 0 || n >= sizeof buffer) return String();
    return String(buffer, n).clone();
}

// Any result other than S_OK, S_FALSE included, gives an empty String, which profileDirectory and
// applicationDataDirectory take as failure.
String folder(int id) {
    char buffer[MAX_PATH];
    if (SHGetFolderPathA(nullptr, id, nullptr, SHGFP_TYPE_CURRENT, buffer) != S_OK) return String();
    return String(buffer).clone();
}

}  // namespace

// Maps the platform id and version to a display name. Under VER_PLATFORM_WIN32_WINDOWS, 4.10 gives
// "98" and 4.0 gives "95". NT versions not listed, such as 6.3 or 10.0, fall through to "Microsoft
// Windows NT family".
const char* windowsSystemName(uint32_t platformId, uint32_t major, uint32_t minor) noexcept {
    switch (platformId) {
        case VER_PLATFORM_WIN32s: return "Microsoft Win32";
        case VER_PLATFORM_WIN32_WINDOWS: return major == 4 && minor != 0 ? "Microsoft Windows 98" : "Microsoft Windows 95";
        case VER_PLATFORM_WIN32_NT: break;
        default: return "UNKNOWN";
    }
    if (major == 6 && minor == 2) return "Microsoft Windows 8";
    if (major == 6 && minor == 1) return "Microsoft Windows 7";
    if (major == 6 && minor == 0) return "Microsoft Windows Vista";
    if (major == 5 && minor == 2) return "Microsoft Windows XP x64";
    if (major == 5 && minor == 1) return "Microsoft Windows XP";
    if (major == 5 && minor == 0) return "Microsoft Windows 2000";
    return "Microsoft Windows NT family";
}

// Sockets and pipes report a closed peer as an error here: nothing to do.
void ignoreBrokenPipe() noexcept {}

namespace {
// The console mode saved by inputEchoOff for inputEchoOn to put back; until inputEchoOff has
// succeeded it is 0.
DWORD s_inputMode = 0;
}  // namespace

bool inputEchoOff() noexcept {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == INVALID_HANDLE_VALUE || !input || !GetConsoleMode(input, &s_inputMode)) return false;
    // Clears only the echo bit, so line input and the other saved flags stay as they were.
    return SetConsoleMode(input, s_inputMode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
}

// Restores the whole saved mode, not only the echo bit.
void inputEchoOn() noexcept { SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), s_inputMode); }

// Services on Windows have no journal stream.
bool journalOutput(int, std::string_view) noexcept { return false; }

// OutputDebugStringA needs a NUL-terminated copy of the line. Lines under 512 bytes use the stack
// buffer, longer ones a heap buffer of size + 1. When that allocation fails, the line is dropped
// without notice.
void debugOutput(std::string_view line) noexcept {
    char small[512];
    std::unique_ptr<char[]> large;
    char* text = small;
    if (line.size() >= sizeof small) {
        large.reset(new (std::nothrow) char[line.size() + 1]);
        if (!large) return;
        text = large.get();
    }
    line.copy(text, line.size());
    text[line.size()] = 0;
    OutputDebugStringA(text);
}

String systemDirectory() { return directory(GetSystemDirectoryA); }
String windowsDirectory() { return directory(GetWindowsDirectoryA); }

String temporaryDirectory() {
    char buffer[MAX_PATH];
    // Follows the same fit rule as directory().
    const DWORD n = GetTempPathA(sizeof buffer, buffer);
    if (n == 0 || n >= sizeof buffer) return String();
    return String(buffer, n).clone();
}

// First tries the extended record size, then falls back to the basic record. The platform id and
// service pack always come from the record. The workstation service's numbers, when present,
// replace the record's major and minor, and `workstationFailed` marks when they could not be used.
bool osVersion(OsVersion& version) {
    OSVERSIONINFOEXA record{};
    record.dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXA);
    bool known = GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&record)) != 0;
    if (!known) {
        record = OSVERSIONINFOEXA{};
        record.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
        known = GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&record)) != 0;
    }
    if (!known) return false;
    version.major = record.dwMajorVersion;
    version.minor = record.dwMinorVersion;
    // The workstation service tells the version the compatibility layer
    // would hide from the record; the name follows the version it tells.
    WKSTA_INFO_100* info = nullptr;
    if (NetWkstaGetInfo(nullptr, 100, reinterpret_cast<LPBYTE*>(&info)) == NERR_Success && info) {
        version.major = info->wki100_ver_major;
        version.minor = info->wki100_ver_minor;
    } else {
        version.workstationFailed = true;
    }
    if (info) NetApiBufferFree(info);
    version.name = String(windowsSystemName(record.dwPlatformId, version.major, version.minor)).clone();
    // Without a service pack this reads "Service Pack 0.0"; with service pack 3 it reads "Service
    // Pack 3.0".
    version.release = "Service Pack "_s + String::fromUInt(record.wServicePackMajor) + "." +
                      String::fromUInt(record.wServicePackMinor);
    return true;
}

ProcessorInfo processorInfo() {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    ProcessorInfo info;
    info.oemId = system.dwOemId;
    info.processors = system.dwNumberOfProcessors;
    info.pageSize = system.dwPageSize;
    info.processorType = system.dwProcessorType;
    // Keeps only the low 32 bits of the mask, so processors numbered 32 and up do not appear in
    // it.
    info.activeMask = static_cast<uint32_t>(system.dwActiveProcessorMask);
    return info;
}

bool userName(String& name) {
    // Room for the longest user name and its terminator.
    char buffer[257];
    DWORD size = sizeof buffer;
    if (!GetUserNameA(buffer, &size)) return false;
    name = String(buffer).clone();
    return true;
}

bool currentDirectory(String& path) {
    char buffer[MAX_PATH];
    const DWORD n = GetCurrentDirectoryA(sizeof buffer, buffer);
    if (n == 0 || n >= sizeof buffer) return false;
    path = String(buffer, n).clone();
    return true;
}

bool profileDirectory(String& path) {
    String found = folder(CSIDL_PROFILE);
    if (found.isEmpty()) return false;
    path = found;
    return true;
}

bool applicationDataDirectory(String& path) {
    String found = folder(CSIDL_APPDATA);
    if (found.isEmpty()) return false;
    path = found;
    return true;
}

// OpenVPN's management interface stays on TCP, where the suite's desktop
// application finds it.
String managementDirectory() { return String(); }

// Reports ERROR_NOT_SUPPORTED for every path and flag.
uint32_t checkSystemDirectory(const String&, bool) { return ERROR_NOT_SUPPORTED; }

uint32_t loopbackListener(uint16_t port, bool& listening, uint32_t& pid) {
    listening = false;
    pid = 0;
    DWORD size = 0;
    DWORD error = GetExtendedTcpTable(nullptr, &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0);
    std::vector<unsigned char> buffer;
    // The table may grow between the two calls.
    while (error == ERROR_INSUFFICIENT_BUFFER) {
        buffer.resize(size);
        error = GetExtendedTcpTable(buffer.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0);
    }
    if (error != NO_ERROR) return error;
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID& row = table->table[i];
        const uint32_t address = ntohl(row.dwLocalAddr);
        // The port sits in network order in the low 16 bits of the field.
        if (ntohs(static_cast<u_short>(row.dwLocalPort)) != port) continue;
        if (address != INADDR_ANY && (address >> 24) != 127) continue;
        listening = true;
        pid = row.dwOwningPid;
        return 0;
    }
    return 0;
}

bool processImage(uint32_t pid, String& path) {
    // Limited query access is enough to read the image name.
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return false;
    char name[MAX_PATH * 4];
    DWORD length = sizeof name;
    const bool known = QueryFullProcessImageNameA(process, 0, name, &length) != 0;
    CloseHandle(process);
    // On success `length` counts the characters written, not counting the terminator.
    if (known) path = String(name, length).clone();
    return known;
}

}  // namespace trivane::sys
