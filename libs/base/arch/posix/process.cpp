// Child processes on POSIX: fork and exec in a new session, a pidfd as the
// handle, SIGKILL to terminate.
#include "base/process.h"

#include "base/commandline.h"

#include "base/arch/posix/syserror.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace trivane {

namespace {

std::atomic<uint64_t> s_starts{0};

// The open handles of each start, and the children whose last handle
// closed while they still ran: those are reaped once they have ended, so
// they do not stay zombies for the rest of the daemon's life.
struct Handles {
    std::mutex lock;
    std::unordered_map<uint64_t, uint32_t> openCount;
    std::vector<int> orphans;
};

Handles& handles() {
    static Handles* const s_handles = new Handles;
    return *s_handles;
}

void countHandle(uint64_t serial) {
    Handles& h = handles();
    std::lock_guard<std::mutex> hold(h.lock);
    ++h.openCount[serial];
}

// Reaps the ended child of `handle`: 1 reaped now, 0 still running, -1 gone
// already (reaped elsewhere). `status` receives the exit code when reaped,
// `signal` the signal that ended it (0 when it exited).
int reapHandle(int handle, int32_t& status, int32_t& signal) {
    siginfo_t info;
    for (;;) {
        std::memset(&info, 0, sizeof info);
        if (waitid(P_PIDFD, static_cast<id_t>(handle), &info, WEXITED | WNOHANG) == 0) break;
        if (errno != EINTR) return -1;
    }
    if (info.si_pid == 0) return 0;
    signal = info.si_code == CLD_EXITED ? 0 : info.si_status;
    status = signal == 0 ? info.si_status : 128 + signal;
    return 1;
}

void reapOrphans() {
    Handles& h = handles();
    std::lock_guard<std::mutex> hold(h.lock);
    for (size_t i = 0; i < h.orphans.size();) {
        int32_t status;
        int32_t signal;
        if (reapHandle(h.orphans[i], status, signal) != 0) {
            ::close(h.orphans[i]);
            h.orphans[i] = h.orphans.back();
            h.orphans.pop_back();
        } else {
            ++i;
        }
    }
}

// Blocks until `handle` is readable (its process ended) or the time is up.
bool waitEnded(int handle, int32_t timeoutMs) {
    pollfd p{handle, POLLIN, 0};
    for (;;) {
        const int n = poll(&p, 1, timeoutMs);
        if (n > 0) return true;
        if (n == 0) return false;
        // An interrupted wait restarts with the whole time again: the only
        // interruptions are the rare signals the process lets through.
        if (errno != EINTR) return false;
    }
}

bool holdsNul(const String& text) { return text.find('\0') != String::npos; }

// The child's side of start(), between fork and exec: system calls only,
// since another thread of the parent may have held any lock at the fork.
// On failure the errno goes to `report` and the child ends.
[[noreturn]] void runChild(const char* path, char* const* argv, bool tied, pid_t parent, int report) {
    // Only the standard descriptors pass: the daemon's pipe and sockets are
    // no business of the child. `report` closes with the exec.
    syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
    // The daemon blocks its control signals for its signal thread, and may
    // ignore SIGPIPE: the child starts with neither.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        if (signal != SIGKILL && signal != SIGSTOP) sigaction(signal, &byDefault, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int error = 0;
    if (setsid() < 0) error = errno;
    // The parent may have ended before the request took: then nobody would
    // ever send the signal.
    if (error == 0 && tied && (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)) error = ESRCH;
    if (error == 0) {
        execve(path, argv, environ);
        error = errno;
    }
    while (write(report, &error, sizeof error) < 0 && errno == EINTR) {
    }
    _exit(127);
}

// The errno the child reported before its exec, 0 once the exec has closed
// `report` without a word.
int childError(int report) {
    int error = 0;
    for (;;) {
        const ssize_t n = read(report, &error, sizeof error);
        if (n == static_cast<ssize_t>(sizeof error)) return error;
        if (n >= 0) return 0;
        if (errno != EINTR) return errno;
    }
}

}  // namespace

uint32_t Process::start(const String& application, const String& commandLine, bool tied) {
    close();
    reapOrphans();
    if (holdsNul(application) || holdsNul(commandLine)) return 87;

    String path = application.clone();
    // The command line is the whole Windows one, program name first: that
    // name is argument 0, and the file run is `application` all the same.
    Array<String> arguments = splitCommandLine(commandLine);
    std::vector<String> texts;
    texts.reserve(arguments.count() + 1);
    if (arguments.count() == 0) texts.push_back(path);
    for (uint32_t i = 0; i < arguments.count(); ++i) texts.push_back(arguments[i].clone());
    std::vector<char*> argv;
    for (String& text : texts) argv.push_back(const_cast<char*>(text.cStr()));
    argv.push_back(nullptr);

    const char* file = path.cStr();
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return static_cast<uint32_t>(sys::windowsError(errno));
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) runChild(file, argv.data(), tied, parent, report[1]);
    const int forkError = errno;
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return static_cast<uint32_t>(sys::windowsError(forkError));
    }
    const int error = childError(report[0]);
    ::close(report[0]);
    if (error != 0) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return static_cast<uint32_t>(sys::windowsError(error));
    }

    // Nothing reaps the new child before this point, so its pid still names it.
    const int handle = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (handle < 0) {
        const int openError = errno;
        ::kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return static_cast<uint32_t>(sys::windowsError(openError));
    }
    m_handle = handle;
    m_pid = pid;
    m_serial = ++s_starts;
    m_reaped = false;
    m_exitCode = -1;
    m_exitSignal = 0;
    countHandle(m_serial);
    return 0;
}

Process Process::duplicate() const {
    Process copy;
    if (!isValid()) return copy;
    const int handle = fcntl(static_cast<int>(m_handle), F_DUPFD_CLOEXEC, 0);
    if (handle < 0) return copy;
    copy.m_handle = handle;
    copy.m_pid = m_pid;
    copy.m_serial = m_serial;
    copy.m_reaped = m_reaped;
    copy.m_exitCode = m_exitCode;
    copy.m_exitSignal = m_exitSignal;
    countHandle(m_serial);
    return copy;
}

bool Process::reap() noexcept {
    if (m_reaped) return true;
    int32_t status = -1;
    int32_t signal = 0;
    const int result = reapHandle(static_cast<int>(m_handle), status, signal);
    if (result == 0) return false;
    m_reaped = true;
    m_exitCode = result == 1 ? status : -1;
    m_exitSignal = result == 1 ? signal : 0;
    return true;
}

uint32_t Process::terminate() {
    if (!isValid()) return 6;
    if (m_reaped) return 5;
    if (syscall(SYS_pidfd_send_signal, static_cast<int>(m_handle), SIGKILL, nullptr, 0) != 0) {
        const int error = errno;
        if (error == ESRCH) {
            reap();
            return 5;
        }
        return static_cast<uint32_t>(sys::windowsError(error));
    }
    // SIGKILL ends a process within moments unless it is stuck in the
    // kernel; such a one is left to be reaped later rather than waited for.
    if (waitEnded(static_cast<int>(m_handle), 2000)) reap();
    return 0;
}

uint32_t Process::kill() const noexcept {
    if (!isValid()) return 6;
    if (syscall(SYS_pidfd_send_signal, static_cast<int>(m_handle), SIGKILL, nullptr, 0) == 0) return 0;
    return errno == ESRCH ? 5 : static_cast<uint32_t>(sys::windowsError(errno));
}

bool Process::wait(int32_t timeoutMs) {
    if (!isValid()) return false;
    if (m_reaped) return true;
    if (!waitEnded(static_cast<int>(m_handle), timeoutMs < 0 ? -1 : timeoutMs)) return false;
    return reap();
}

void Process::close() noexcept {
    if (m_handle < 0) return;
    const int handle = static_cast<int>(m_handle);
    const bool ended = reap();
    const uint64_t serial = m_serial;
    m_handle = -1;
    m_pid = 0;
    m_serial = 0;
    m_reaped = false;
    m_exitCode = -1;
    m_exitSignal = 0;
    {
        Handles& h = handles();
        std::lock_guard<std::mutex> hold(h.lock);
        const auto count = h.openCount.find(serial);
        const bool last = count == h.openCount.end() || --count->second == 0;
        if (last && count != h.openCount.end()) h.openCount.erase(count);
        if (last && !ended) {
            h.orphans.push_back(handle);
            return;
        }
    }
    ::close(handle);
    reapOrphans();
}

}  // namespace trivane
