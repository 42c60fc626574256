// The process and the host on Linux: real names and numbers, never Windows ones.
#include "base/arch/host.h"

#include "base/arch/posix/pipesecurity.h"
#include "base/securedir.h"

#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/utsname.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace trivane::sys {

namespace {

String copyOf(const char* text) { return String(text); }

// The passwd entry of the effective user, its strings stored in `buffer`, which must outlive the
// result. The buffer starts at 4096 bytes and doubles for as long as getpwuid_r reports ERANGE.
// Null when the user has no entry or the lookup fails in another way.
const passwd* ownEntry(passwd& entry, std::string& buffer) {
    buffer.resize(4096);
    passwd* result = nullptr;
    while (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &result) == ERANGE) buffer.resize(buffer.size() * 2);
    return result;
}

bool fromEnvironment(const char* variable, String& value) {
    const char* text = std::getenv(variable);
    if (!text || !*text) return false;
    value = copyOf(text);
    return true;
}

}  // namespace

// With SIGPIPE ignored, a write to a closed pipe or socket returns EPIPE to its caller instead.
void ignoreBrokenPipe() noexcept { signal(SIGPIPE, SIG_IGN); }

// Linux has no debugger channel for text; the lines reach standard output.
void debugOutput(std::string_view) noexcept {}

namespace {
// The terminal settings as inputEchoOff found them, kept for inputEchoOn to put back.
termios s_echoing;
}  // namespace

bool inputEchoOff() noexcept {
    termios silent;
    // The settings are saved first, so only the echo bit differs in what is set. TCSAFLUSH also
    // drops input typed but not yet read.
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &s_echoing) != 0) return false;
    silent = s_echoing;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    return tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent) == 0;
}

void inputEchoOn() noexcept { tcsetattr(STDIN_FILENO, TCSAFLUSH, &s_echoing); }

String systemDirectory() { return "/usr/lib"_s; }
String windowsDirectory() { return "/"_s; }

String temporaryDirectory() {
    // $TMPDIR "/var/tmp" becomes "/var/tmp/"; an empty variable counts as unset.
    if (const char* dir = std::getenv("TMPDIR"); dir && *dir) {
        std::string path = dir;
        if (path.back() != '/') path += '/';
        return String(path.c_str());
    }
    if (geteuid() != 0) return "/tmp/"_s;
    // Root's files under a directory every user can write to could be
    // pre-empted by a directory another user plants there first: root's
    // temporary directory is one that root alone can write, checked on the
    // whole way down as the files root writes under it are.
    SecureDirectory directory;
    // A nonzero result from open gives the empty String, not a directory that failed the check.
    if (directory.open("/"_s, "var/lib/trivane/tmp"_s) != 0) return String();
    return directory.path();
}

String managementDirectory() {
    const char* value = std::getenv("TRIVANE_MANAGEMENT_DIR");
    // An empty variable counts as unset, as for $TMPDIR.
    return value && *value ? String(value) : String("/run/trivane/management");
}

uint32_t checkSystemDirectory(const String& path, bool create) {
    uint32_t error = 0;
    // Only the error is wanted here: a descriptor opened for the check is closed at once.
    const int fd = openSystemDirectory(path, create, error);
    if (fd >= 0) close(fd);
    return error;
}

// OpenVPN's management interface is a Unix socket here: nobody asks which
// process holds a TCP port.
uint32_t loopbackListener(uint16_t, bool& listening, uint32_t& pid) {
    listening = false;
    pid = 0;
    // 50 is the result the header gives for a system that cannot tell; both outputs are still
    // cleared for callers that read them.
    return 50;
}

bool processImage(uint32_t pid, String& path) {
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    std::string target(4096, '\0');
    const ssize_t n = readlink(link.c_str(), target.data(), target.size());
    // A target that fills the whole 4096-byte buffer may have been cut short, so it counts as
    // unknown. readlink writes no terminating zero, hence the explicit length.
    if (n <= 0 || static_cast<size_t>(n) >= target.size()) return false;
    path = String(target.data(), static_cast<uint32_t>(n)).clone();
    return true;
}

bool osVersion(OsVersion& version) {
    utsname names;
    if (uname(&names) != 0) return false;
    version.name = copyOf(names.sysname);
    version.release = copyOf(names.release);
    char* end = nullptr;
    // A release of "6.8.0-45-generic" gives major 6 and minor 8; without a dot after the first
    // number, minor stays 0.
    version.major = static_cast<uint32_t>(std::strtoul(names.release, &end, 10));
    version.minor = (end && *end == '.') ? static_cast<uint32_t>(std::strtoul(end + 1, nullptr, 10)) : 0;
    return true;
}

ProcessorInfo processorInfo() {
    ProcessorInfo info;
    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    const long pageSize = sysconf(_SC_PAGESIZE);
    info.processors = processors > 0 ? static_cast<uint32_t>(processors) : 0;
    info.pageSize = pageSize > 0 ? static_cast<uint32_t>(pageSize) : 0;
#if defined(__x86_64__)
    info.processorType = 8664;
#endif
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        // Only CPUs 0 to 31 fit the 32-bit mask: an affinity of CPUs 0, 1 and 3 gives 0b1011, that
        // is 11; higher CPUs are left out.
        for (uint32_t cpu = 0; cpu < 32; ++cpu)
            if (CPU_ISSET(cpu, &set)) info.activeMask |= 1u << cpu;
    }
    return info;
}

bool userName(String& name) {
    passwd entry;
    std::string buffer;
    const passwd* own = ownEntry(entry, buffer);
    if (!own || !own->pw_name) return false;
    name = copyOf(own->pw_name);
    return true;
}

bool currentDirectory(String& path) {
    std::string buffer(256, '\0');
    // getcwd fails with ERANGE while the buffer is too small, so the buffer doubles from 256 bytes
    // until the path fits; any other error ends the search.
    while (!getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE) return false;
        buffer.resize(buffer.size() * 2);
    }
    path = copyOf(buffer.c_str());
    return true;
}

bool profileDirectory(String& path) {
    // $HOME, when set and not empty, comes before the password database.
    if (fromEnvironment("HOME", path)) return true;
    passwd entry;
    std::string buffer;
    const passwd* own = ownEntry(entry, buffer);
    if (!own || !own->pw_dir || !*own->pw_dir) return false;
    path = copyOf(own->pw_dir);
    return true;
}

bool applicationDataDirectory(String& path) {
    // $XDG_CONFIG_HOME, else $HOME followed by "/.config"; unlike profileDirectory, there is no
    // fall-back to the password database.
    if (fromEnvironment("XDG_CONFIG_HOME", path)) return true;
    String home;
    if (!fromEnvironment("HOME", home)) return false;
    path = home + "/.config";
    return true;
}

}  // namespace trivane::sys
