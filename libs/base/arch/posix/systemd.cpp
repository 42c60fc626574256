// systemd as the service control manager: its notify protocol, and its
// units started, stopped, queried, installed and removed through its D-Bus
// API (sd-bus), with the answers turned into the Windows states and errors.
#include "base/arch/posix/systemd.h"

#include "base/commandline.h"
#include "systemdunit.h"

#include "base/arch/posix/syserror.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace trivane::scm::systemd {

struct Bus {
    sd_bus* handle;
};

namespace {

constexpr const char* s_destination = "org.freedesktop.systemd1";
constexpr const char* s_managerPath = "/org/freedesktop/systemd1";
constexpr const char* s_managerInterface = "org.freedesktop.systemd1.Manager";
constexpr const char* s_unitInterface = "org.freedesktop.systemd1.Unit";
constexpr const char* s_serviceInterface = "org.freedesktop.systemd1.Service";
constexpr const char* s_unitDirectory = "/etc/systemd/system/";
constexpr uint32_t s_errorProcessAborted = 1067;
constexpr uint32_t s_errorServiceMarkedForDelete = 1072;
constexpr uint32_t s_maximumUnitLength = 255;

uint32_t errorOfErrno(int err) { return err == 0 ? 0 : static_cast<uint32_t>(sys::windowsError(err)); }

// The Windows number of a failed call: systemd's own error names first.
uint32_t errorOf(const sd_bus_error& error, int result) {
    if (sd_bus_error_has_name(&error, "org.freedesktop.systemd1.NoSuchUnit")) return errorServiceDoesNotExist;
    if (sd_bus_error_has_name(&error, "org.freedesktop.systemd1.UnitMasked")) return errorServiceDisabled;
    if (sd_bus_error_has_name(&error, SD_BUS_ERROR_ACCESS_DENIED) ||
        sd_bus_error_has_name(&error, SD_BUS_ERROR_INTERACTIVE_AUTHORIZATION_REQUIRED))
        return errorAccessDenied;
    return errorOfErrno(result < 0 ? -result : EIO);
}

// One method call of the manager; the reply is dropped.
template <typename... Arguments>
uint32_t callManager(Bus* bus, const char* method, const char* types, Arguments... arguments) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int result = sd_bus_call_method(bus->handle, s_destination, s_managerPath, s_managerInterface, method, &error,
                                          nullptr, types, arguments...);
    const uint32_t failure = result < 0 ? errorOf(error, result) : 0;
    sd_bus_error_free(&error);
    return failure;
}

// What systemd says of one unit.
struct UnitState {
    std::string loadState;
    std::string activeState;
    std::string jobType;  // the pending job's type, empty when none
    uint32_t mainPid = 0;

    bool isActive() const { return activeState == "active" || activeState == "reloading"; }
    bool isDown() const { return activeState == "inactive" || activeState == "failed"; }
    bool startPending() const { return jobType == "start" || jobType == "restart" || jobType == "verify-active"; }
    bool stopPending() const { return jobType == "stop"; }
};

uint32_t unitPath(Bus* bus, const String& unit, std::string& path) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    String name = unit;
    int result = sd_bus_call_method(bus->handle, s_destination, s_managerPath, s_managerInterface, "LoadUnit", &error,
                                    &reply, "s", name.cStr());
    const char* text = nullptr;
    if (result >= 0) result = sd_bus_message_read(reply, "o", &text);
    if (result >= 0) path = text;
    const uint32_t failure = result < 0 ? errorOf(error, result) : 0;
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return failure;
}

int stringProperty(Bus* bus, const char* path, const char* interface, const char* member, std::string& value) {
    char* text = nullptr;
    const int result = sd_bus_get_property_string(bus->handle, s_destination, path, interface, member, nullptr, &text);
    if (result >= 0) value = text;
    std::free(text);
    return result;
}

// The type of the unit's pending job; empty when it has none (or it has
// just finished).
std::string pendingJobType(Bus* bus, const char* path) {
    sd_bus_message* reply = nullptr;
    uint32_t id = 0;
    const char* jobPath = nullptr;
    std::string type;
    if (sd_bus_get_property(bus->handle, s_destination, path, s_unitInterface, "Job", nullptr, &reply, "(uo)") >= 0 &&
        sd_bus_message_read(reply, "(uo)", &id, &jobPath) >= 0 && id != 0)
        stringProperty(bus, jobPath, "org.freedesktop.systemd1.Job", "JobType", type);
    sd_bus_message_unref(reply);
    return type;
}

uint32_t readUnit(Bus* bus, const String& unit, UnitState& state) {
    std::string path;
    if (const uint32_t failure = unitPath(bus, unit, path)) return failure;
    const char* p = path.c_str();
    int result = stringProperty(bus, p, s_unitInterface, "LoadState", state.loadState);
    if (result >= 0) result = stringProperty(bus, p, s_unitInterface, "ActiveState", state.activeState);
    if (result < 0) return errorOfErrno(-result);
    state.jobType = pendingJobType(bus, p);
    // A unit that is not a service has no main process: its pid stays 0.
    sd_bus_get_property_trivial(bus->handle, s_destination, p, s_serviceInterface, "MainPID", nullptr, 'u', &state.mainPid);
    return 0;
}

// While a start or a stop is pending, systemd enforces the unit's own
// time-outs and ends the wait itself: the check point is the time in half
// seconds, so it grows between any two queries of one pending period (a
// job queued, then the unit activating) and a waiter polls at its shortest
// interval and never gives up before systemd does.
constexpr uint32_t s_pendingWaitHint = 2000;

uint32_t progressCheckPoint() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 2 + static_cast<uint64_t>(now.tv_nsec) / 500000000);
}

// A word of an ExecStart= line: quoted, with what systemd would expand or
// unquote doubled or escaped: specifiers everywhere, variables in the
// arguments only (the program's path is not searched for them).
std::string execWord(const String& word, bool program) {
    std::string quoted = "\"";
    for (uint32_t i = 0; i < word.length(); ++i) {
        const char c = word.charAt(i);
        if (c == '\\' || c == '"') quoted += '\\';
        if (c == '%' || (c == '$' && !program)) quoted += c;
        quoted += c;
    }
    return quoted + "\"";
}

// The shipped unit with its description and its command replaced.
std::string unitText(const String& displayName, const String& binaryPath) {
    const Array<String> words = splitCommandLine(binaryPath.trim());
    std::string command;
    for (uint32_t i = 0; i < words.count(); ++i) command += (i ? " " : "") + execWord(words[i], i == 0);
    std::string description;
    for (uint32_t i = 0; i < displayName.length(); ++i) {
        const char c = displayName.charAt(i);
        description += c;
        if (c == '%') description += c;
    }
    std::string text;
    const std::string shipped = s_shippedUnit;
    std::size_t pos = 0;
    while (pos < shipped.size()) {
        std::size_t end = shipped.find('\n', pos);
        if (end == std::string::npos) end = shipped.size();
        std::string line = shipped.substr(pos, end - pos);
        if (line.rfind("ExecStart=", 0) == 0) line = "ExecStart=" + command;
        if (line.rfind("Description=", 0) == 0) line = "Description=" + description;
        text += line + "\n";
        pos = end + 1;
    }
    return text;
}

uint32_t writeNewFile(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return errno == EEXIST ? errorServiceExists : errorOfErrno(errno);
    std::size_t done = 0;
    int failure = 0;
    while (done < text.size() && failure == 0) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0) done += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EINTR) failure = errno;
    }
    if (::close(fd) != 0 && failure == 0) failure = errno;
    if (failure != 0) ::unlink(path.c_str());
    return errorOfErrno(failure);
}

}  // namespace

bool managesServices() {
    const char* directory = std::getenv("TRIVANE_SCM_DIR");
    return (!directory || !*directory) && sd_booted() > 0;
}

namespace {

// Whether systemd executed this very process: the variables of a service
// are inherited by everything it starts, a shell and its commands too.
bool executedBySystemd() {
    const char* pid = std::getenv("SYSTEMD_EXEC_PID");
    if (!pid || !*pid) return getppid() == 1;  // before systemd 248
    char* end = nullptr;
    return std::strtol(pid, &end, 10) == getpid() && *end == 0;
}

}  // namespace

String takeNotifySocket(bool& started) {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    const char* invocation = std::getenv("INVOCATION_ID");
    const String path = socket ? String(socket).clone() : String();
    started = (!path.isEmpty() || (invocation && *invocation)) && executedBySystemd();
    if (!started) return String();
    unsetenv("NOTIFY_SOCKET");
    return path;
}

bool notify(const String& socket, const char* state) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const uint32_t length = socket.length();
    if (length == 0 || length >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, socket.data(), length);
    // "@name" is an abstract socket: its name begins with a NUL.
    if (address.sun_path[0] == '@') address.sun_path[0] = 0;
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const ssize_t sent = sendto(fd, state, std::strlen(state), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
                                static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length));
    ::close(fd);
    return sent >= 0;
}

String unitName(const String& serviceName) {
    String unit = serviceName.toLower().replace(' ', '-') + ".service";
    if (serviceName.isEmpty() || unit.length() > s_maximumUnitLength) return String();
    for (uint32_t i = 0; i < serviceName.length(); ++i) {
        const char c = unit.charAt(i);
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
                             c == ':' || c == '@';
        if (!allowed) return String();
    }
    return unit;
}

uint32_t connect(Bus*& bus) {
    sd_bus* handle = nullptr;
    int result = -1;
    // root reaches systemd itself, with or without a bus daemon.
    if (geteuid() == 0 && sd_bus_new(&handle) >= 0) {
        result = sd_bus_set_address(handle, "unix:path=/run/systemd/private");
        if (result >= 0) result = sd_bus_start(handle);
        if (result < 0) handle = sd_bus_unref(handle);
    }
    if (!handle) {
        result = sd_bus_open_system(&handle);
        if (result < 0) return errorOfErrno(-result);
    }
    bus = new Bus{handle};
    return 0;
}

Bus* retain(Bus* bus) { return new Bus{sd_bus_ref(bus->handle)}; }

void release(Bus* bus) {
    if (!bus) return;
    // Every call is answered before it returns: nothing is left to flush,
    // and the connection closes with its last holder.
    sd_bus_unref(bus->handle);
    delete bus;
}

uint32_t openUnit(Bus* bus, const String& unit) {
    UnitState state;
    if (const uint32_t failure = readUnit(bus, unit, state)) return failure;
    const bool known = state.loadState != "not-found" || !state.isDown() || !state.jobType.empty();
    return known ? 0 : errorServiceDoesNotExist;
}

uint32_t queryUnit(Bus* bus, const String& unit, ServiceStatusProcess& status) {
    UnitState state;
    if (const uint32_t failure = readUnit(bus, unit, state)) return failure;
    status = ServiceStatusProcess();
    status.serviceType = typeOwnProcess;
    if (state.stopPending() || state.activeState == "deactivating") {
        status.currentState = stateStopPending;
    } else if (state.startPending() || state.activeState == "activating") {
        status.currentState = stateStartPending;
    } else if (state.isActive()) {
        status.currentState = stateRunning;
        status.controlsAccepted = acceptStop;
    } else {
        status.currentState = stateStopped;
        if (state.activeState == "failed") status.win32ExitCode = s_errorProcessAborted;
    }
    if (status.currentState == stateStartPending || status.currentState == stateStopPending) {
        status.waitHint = s_pendingWaitHint;
        status.checkPoint = progressCheckPoint();
    }
    if (status.currentState != stateStopped) status.processId = state.mainPid;
    return 0;
}

uint32_t startUnit(Bus* bus, const String& unit) {
    UnitState state;
    if (const uint32_t failure = readUnit(bus, unit, state)) return failure;
    if (state.isActive() && !state.stopPending()) return errorServiceAlreadyRunning;
    String name = unit;
    return callManager(bus, "StartUnit", "ss", name.cStr(), "replace");
}

uint32_t stopUnit(Bus* bus, const String& unit) {
    UnitState state;
    if (const uint32_t failure = readUnit(bus, unit, state)) return failure;
    if (state.isDown() && !state.startPending()) return errorServiceNotActive;
    String name = unit;
    return callManager(bus, "StopUnit", "ss", name.cStr(), "replace");
}

uint32_t createUnit(Bus* bus, const String& unit, const String& displayName, uint32_t startType,
                    const String& binaryPath) {
    const uint32_t opened = openUnit(bus, unit);
    if (opened == 0) return errorServiceExists;
    if (opened != errorServiceDoesNotExist) return opened;
    String name = unit;
    if (const uint32_t failure = writeNewFile(s_unitDirectory + std::string(name.cStr()), unitText(displayName, binaryPath)))
        return failure;
    if (const uint32_t failure = callManager(bus, "Reload", "")) return failure;
    if (startType != startAuto) return 0;
    if (const uint32_t failure = callManager(bus, "EnableUnitFiles", "asbb", 1, name.cStr(), 0, 0)) return failure;
    return callManager(bus, "Reload", "");
}

uint32_t removeUnit(Bus* bus, const String& unit) {
    String name = unit;
    // A unit that was never enabled has nothing to disable.
    const uint32_t disabled = callManager(bus, "DisableUnitFiles", "asb", 1, name.cStr(), 0);
    if (disabled == errorAccessDenied) return disabled;
    const std::string path = s_unitDirectory + std::string(name.cStr());
    if (::unlink(path.c_str()) != 0) return errno == ENOENT ? s_errorServiceMarkedForDelete : errorOfErrno(errno);
    return callManager(bus, "Reload", "");
}

}  // namespace trivane::scm::systemd
