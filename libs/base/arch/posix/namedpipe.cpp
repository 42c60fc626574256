// Named pipes on Linux: a Unix-domain stream socket in the pipe directory,
// the client's identity from the credentials the kernel recorded at connect.
#include "base/arch/namedpipe.h"

#include "base/arch/posix/pipesecurity.h"
#include "base/arch/posix/syserror.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <vector>

namespace trivane::sys {

// One listening socket, plus what pipeUnlisten needs to remove only its own socket file: the open
// pipe directory for the *at calls, and the device and inode of the socket file as bound.
struct PipeListener {
    int socket = -1;
    int directory = -1;
    dev_t device = 0;
    ino_t inode = 0;
    String name;
};

namespace {

int fd(PipeHandle pipe) { return static_cast<int>(pipe); }

// Maps errno to the Windows numbers the header lists, so callers compare against one set; anything
// else goes through windowsError.
uint32_t pipeError(int err) {
    switch (err) {
        case ENOENT:
        case ECONNREFUSED: return errorFileNotFound;  // no server behind the name
        case EAGAIN: return errorPipeBusy;
        case EACCES:
        case EPERM: return errorAccessDenied;
        case EPIPE:
        case ECONNRESET: return errorNoData;
        default: return static_cast<uint32_t>(windowsError(err));
    }
}

// The path must leave at least one byte of sun_path for the terminating zero the memset put there.
// On Linux sun_path holds 108 bytes, so 107 bytes is the longest path accepted.
bool unixAddress(const String& path, sockaddr_un& address, uint32_t& error) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.length() >= sizeof address.sun_path) {
        error = 206;  // ERROR_FILENAME_EXCED_RANGE
        return false;
    }
    std::memcpy(address.sun_path, path.data(), path.length());
    return true;
}

// Every socket is non-blocking and closed on exec; waiting is done with poll in waitFor.
int newSocket() { return socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); }

// 1 ready, 0 time-out, -1 error; 0 ms waits without limit.
int waitFor(int descriptor, short events, uint32_t timeoutMs) {
    pollfd p{descriptor, events, 0};
    // A time-out of 0 becomes -1, poll's no-limit, and one above INT_MAX is clamped. An
    // interrupted poll starts again with the whole time-out.
    const int wait = timeoutMs == 0 ? -1 : timeoutMs > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(timeoutMs);
    for (;;) {
        const int rc = poll(&p, 1, wait);
        if (rc >= 0) return rc;
        if (errno != EINTR) return -1;
    }
}

// 0 connected, else the errno of the attempt.
int connectTo(int descriptor, const sockaddr_un& address) {
    for (;;) {
        if (connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return 0;
        if (errno != EINTR) return errno;
    }
}

// A pipe name is one file name in the pipe directory: nothing that could
// reach another directory.
bool validName(const String& name, uint32_t& error) {
    // Rejects the empty name, separators of either kind, embedded zeros and the two dot names, so
    // "a/b" or ".." never leaves the pipe directory.
    const bool valid = !name.isEmpty() && name.find('/') == String::npos && name.find('\\') == String::npos &&
                       name.find('\0') == String::npos && !(name == "."_s) && !(name == ".."_s);
    if (!valid) error = errorInvalidName;
    return valid;
}

String fullPath(const String& directory, const String& name) {
    // A separator is added only when missing: "/run/p" and "/run/p/" with "svc" both give
    // "/run/p/svc".
    const bool slash = !directory.isEmpty() && directory.charAt(directory.length() - 1) == '/';
    return slash ? directory + name : directory + "/" + name;
}

// Whether the server behind `s` may be trusted with a request.
bool trustedServer(int s) {
    // SO_PEERCRED on the client side gives the server's uid as the kernel recorded it. Only root
    // or this process's own effective user passes.
    ucred credentials;
    socklen_t length = sizeof credentials;
    return getsockopt(s, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
           (credentials.uid == 0 || credentials.uid == geteuid());
}

PipeHandle connectAt(const String& path, uint32_t& error) {
    sockaddr_un address;
    if (!unixAddress(path, address, error)) return invalidPipe;
    const int s = newSocket();
    if (s < 0) {
        error = pipeError(errno);
        return invalidPipe;
    }
    // Non-blocking, so that a full backlog is refused at once instead of
    // waiting: a Windows client finds every instance busy the same way.
    const int err = connectTo(s, address);
    // A server that fails the trust check is closed before any byte is sent and reported as
    // errorAccessDenied. A full backlog on the non-blocking connect gives EAGAIN, which maps to
    // errorPipeBusy.
    if (err != 0 || !trustedServer(s)) {
        close(s);
        error = err != 0 ? pipeError(err) : errorAccessDenied;
        return invalidPipe;
    }
    error = 0;
    return s;
}

}  // namespace

PipeHandle pipeConnect(const String& name, PipeError& failure) {
    if (!validName(name, failure.code)) return invalidPipe;
    // The name is checked before it is joined to the directory, so the full path cannot point
    // elsewhere.
    return connectAt(fullPath(pipeDirectory(), name), failure.code);
}

// The path is used as given, without validName; only the length limit and the trust check apply.
PipeHandle pipeConnectPath(const String& path, PipeError& failure) { return connectAt(path, failure.code); }

PipeListener* pipeListen(const String& name, int instances, const SecurityDescriptor* descriptor,
                         PipeError& failure) {
    uint32_t& error = failure.code;
    if (!validName(name, error)) return nullptr;
    // The pipe directory is opened once and kept, so each later step names the socket file
    // relative to it.
    const int directory = openPipeDirectory(pipeDirectory(), error);
    if (directory < 0) return nullptr;
    sockaddr_un address;
    const int s = unixAddress(pipeSocketPath(directory, name), address, error) ? newSocket() : -1;
    // Each failure after this closes what is open so far and sets the code; only a returned
    // listener keeps the directory open.
    auto fail = [&](uint32_t code) -> PipeListener* {
        if (s >= 0) close(s);
        close(directory);
        error = code;
        return nullptr;
    };
    // error already holds 206 when the address did not fit; otherwise the socket call failed, and
    // errno tells why.
    if (s < 0) return fail(error ? error : pipeError(errno));
    String file = name;
    // Each pass that removed a dead socket tries bind again. A server that binds in between makes
    // the next bind fail with EADDRINUSE, and the probe then finds it alive.
    while (bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EADDRINUSE) return fail(pipeError(errno));
        // A name in use: a live server keeps it; a socket left by one that
        // died is removed, so that a restart is not blocked for ever.
        struct stat st;
        // Anything at the name that is not a socket, a link included, is never removed.
        if (fstatat(directory, file.cStr(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(st.st_mode))
            return fail(errorAccessDenied);
        const int probe = newSocket();
        const int err = probe < 0 ? errno : connectTo(probe, address);
        if (probe >= 0) close(probe);
        // ECONNREFUSED means nobody listens on it. A connection that succeeds, or a full backlog
        // (EAGAIN), shows a live server.
        if (err != ECONNREFUSED) return fail(errorAccessDenied);
        if (unlinkat(directory, file.cStr(), 0) != 0 && errno != ENOENT) return fail(pipeError(errno));
    }
    struct stat st;
    // The identity of the file just bound, for pipeUnlisten.
    if (fstatat(directory, file.cStr(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(pipeError(errno));
    const uint32_t protect = protectPipeSocket(directory, name, descriptor);
    // Protection is set before listen; until then a connect is refused, so no client gets in under
    // the default mode. A backlog below 1 becomes 1.
    if (protect != 0 || listen(s, instances < 1 ? 1 : instances) != 0) {
        const uint32_t code = protect != 0 ? protect : pipeError(errno);
        // The socket file just bound is removed on failure, so the name stays free.
        unlinkat(directory, file.cStr(), 0);
        return fail(code);
    }
    auto* listener = new PipeListener;
    listener->socket = s;
    listener->directory = directory;
    listener->device = st.st_dev;
    listener->inode = st.st_ino;
    listener->name = name;
    error = 0;
    return listener;
}

void pipeUnlisten(PipeListener* listener) {
    if (!listener) return;
    close(listener->socket);
    // Only the socket this listener bound: a later server may own the name now.
    String file = listener->name;
    struct stat st;
    if (fstatat(listener->directory, file.cStr(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode) &&
        st.st_dev == listener->device && st.st_ino == listener->inode)
        unlinkat(listener->directory, file.cStr(), 0);
    close(listener->directory);
    delete listener;
}

PipeHandle pipeListenerHandle(const PipeListener& listener) { return listener.socket; }

PipeHandle pipeAccept(PipeListener& listener, uint32_t timeoutMs, PipeError& failure) {
    uint32_t& error = failure.code;
    for (;;) {
        // The accepted socket is non-blocking too, which pipeRead and pipeWrite need in order to
        // wait with their own time-outs.
        const int s = accept4(listener.socket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (s >= 0) {
            error = 0;
            return s;
        }
        // A client that gave up before it was taken is no error.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno != EAGAIN) {
            error = pipeError(errno);
            failure.line = 440;
            return invalidPipe;
        }
        // With no client yet, this waits for one and then loops to take it. Each wait starts the
        // whole time-out again.
        const int ready = waitFor(listener.socket, POLLIN, timeoutMs);
        if (ready <= 0) {
            // A time-out returns invalidPipe with code 0, which the header defines as no error; a
            // poll failure keeps its errno.
            error = ready < 0 ? pipeError(errno) : 0;
            return invalidPipe;
        }
    }
}

int32_t pipeRead(PipeHandle pipe, void* buffer, uint32_t count, uint32_t timeoutMs, PipeError& failure, bool wait) {
    uint32_t& error = failure.code;
    // Clamped so that the byte count returned fits int32_t.
    const uint32_t length = count > static_cast<uint32_t>(INT_MAX) ? INT_MAX : count;
    for (;;) {
        const ssize_t n = recv(fd(pipe), buffer, length, 0);
        if (n > 0) return static_cast<int32_t>(n);
        // An orderly end of the stream is an error here, not a zero read, because 0 already means
        // a time-out.
        if (n == 0) {
            error = errorBrokenPipe;
            return -1;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN) {
            error = errno == ECONNRESET ? errorBrokenPipe : pipeError(errno);
            return -1;
        }
        // Nothing has arrived: with wait false that is 0 at once; otherwise poll, and a time-out
        // also gives 0.
        if (!wait) return 0;
        const int ready = waitFor(fd(pipe), POLLIN, timeoutMs);
        if (ready == 0) return 0;
        if (ready < 0) {
            error = pipeError(errno);
            return -1;
        }
    }
}

int32_t pipeWrite(PipeHandle pipe, const void* buffer, uint32_t count, uint32_t timeoutMs, PipeError& failure) {
    uint32_t& error = failure.code;
    const uint32_t length = count > static_cast<uint32_t>(INT_MAX) ? INT_MAX : count;
    for (;;) {
        // MSG_NOSIGNAL keeps a write to a vanished client from raising SIGPIPE; EPIPE then maps to
        // errorNoData. A partial send returns its count as it is.
        const ssize_t n = send(fd(pipe), buffer, length, MSG_NOSIGNAL);
        if (n >= 0) return static_cast<int32_t>(n);
        if (errno == EINTR) continue;
        if (errno != EAGAIN) {
            error = pipeError(errno);
            return -1;
        }
        const int ready = waitFor(fd(pipe), POLLOUT, timeoutMs);
        if (ready == 0) return 0;
        if (ready < 0) {
            error = pipeError(errno);
            return -1;
        }
    }
}

// Only shutdown, not close: the descriptor stays valid for its owner, whose blocked call then
// returns.
void pipeShutdown(PipeHandle pipe) { shutdown(fd(pipe), SHUT_RDWR); }

void pipeClose(PipeHandle pipe) { close(fd(pipe)); }

namespace {

bool clientCredentials(PipeHandle pipe, ucred& credentials, uint32_t& error) {
    socklen_t length = sizeof credentials;
    if (getsockopt(fd(pipe), SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0) return true;
    error = pipeError(errno);
    return false;
}

// A uid without a passwd entry is errorNoneMapped. The domain is the node name up to its first
// dot: "node.lan" gives "node".
bool accountName(uid_t uid, String& name, String& domain, uint32_t& error) {
    std::vector<char> buffer(16384);
    passwd entry;
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
        error = errorNoneMapped;
        return false;
    }
    utsname host;
    if (uname(&host) != 0) {
        error = pipeError(errno);
        return false;
    }
    const char* dot = std::strchr(host.nodename, '.');
    name = String(found->pw_name).clone();
    domain = String(host.nodename, dot ? static_cast<uint32_t>(dot - host.nodename)
                                       : static_cast<uint32_t>(std::strlen(host.nodename)))
                 .clone();
    return true;
}

}  // namespace

bool pipeClientUserName(PipeHandle pipe, String& user, PipeError& failure) {
    ucred credentials;
    if (!clientCredentials(pipe, credentials, failure.code)) return false;
    String name;
    String domain;
    if (!accountName(credentials.uid, name, domain, failure.code)) {
        failure.line = 272;
        return false;
    }
    user = name + "@" + domain;
    return true;
}

namespace {

// The gids of sudo, wheel and admin. The server asks about every client it
// accepts, and a lookup reads the group database each time: the answer is
// kept for a second.
std::vector<gid_t> administratorGroups() {
    struct Cache {
        std::mutex lock;
        std::vector<gid_t> gids;
        std::chrono::steady_clock::time_point until;
    };
    static Cache* const cache = new Cache;  // never destroyed: clients may be asked about during exit
    std::lock_guard<std::mutex> hold(cache->lock);
    const auto now = std::chrono::steady_clock::now();
    // Within a second of the last lookup, the kept list is returned; a change to the group
    // database shows after that.
    if (now < cache->until) return cache->gids;
    cache->gids.clear();
    // A group the database lacks is left out, so on a host with only wheel the list has one entry.
    for (const char* administrators : {"sudo", "wheel", "admin"}) {
        std::vector<char> buffer(16384);
        group entry;
        group* found = nullptr;
        if (getgrnam_r(administrators, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
            cache->gids.push_back(found->gr_gid);
    }
    cache->until = now + std::chrono::seconds(1);
    return cache->gids;
}

}  // namespace

bool pipeClientElevation(PipeHandle pipe, int& type, PipeError& failure) {
    uint32_t& error = failure.code;
    ucred credentials;
    if (!clientCredentials(pipe, credentials, error)) return false;
    // Root is the full elevation type, 2.
    if (credentials.uid == 0) {
        type = 2;
        return true;
    }
    // The groups the client process held when it connected.
    std::vector<gid_t> groups(64);
    socklen_t length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    // With ERANGE, the kernel sets length to the size needed; the vector grows to that plus one
    // gid, and the call is repeated.
    while (getsockopt(fd(pipe), SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) != 0) {
        if (errno != ERANGE) {
            error = pipeError(errno);
            return false;
        }
        groups.resize(length / sizeof(gid_t) + 1);
        length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    }
    // Shrinks to the gids actually returned, then adds the primary group, which need not be among
    // them.
    groups.resize(length / sizeof(gid_t));
    groups.push_back(credentials.gid);
    type = 1;
    // Any administrator group among the client's gives 3, the limited type: an administrator not
    // running as root. Everyone else stays 1.
    for (const gid_t administrators : administratorGroups())
        for (const gid_t g : groups)
            if (g == administrators) type = 3;
    return true;
}

}  // namespace trivane::sys
