// Pipe protection on Linux: SIDs for uids, an ACL reduced to what a socket
// mode and a directory owner can express, and the pipe directory checks.
#include "base/arch/posix/pipesecurity.h"

#include "base/arch/posix/syserror.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace trivane::sys {

struct Acl {
    bool everyoneMayConnect = false;
    int64_t creator = -1;
    Acl* next = nullptr;
};

struct SecurityDescriptor {
    uint8_t revision = 1;
    const Acl* dacl = nullptr;
    SecurityDescriptor* next = nullptr;
};

namespace {

constexpr uint32_t s_errorInvalidParameter = 87;
constexpr uint32_t s_errorAccessDenied = 5;
constexpr uint32_t s_errorInvalidSid = 1337;

// Every ACL and descriptor ever built stays reachable from here.
Acl* s_acls = nullptr;
SecurityDescriptor* s_descriptors = nullptr;

// Binary SID: revision 1, sub-authority count, 6-byte big-endian authority,
// 32-bit little-endian sub-authorities.
Memory makeSid(uint8_t authority, std::initializer_list<uint32_t> subAuthorities) {
    Memory sid;
    // Worked example: makeSid(22, {1, uid}) yields the bytes 1, 2, five zeros and 22, followed by
    // 8 bytes of sub-authorities, 16 bytes in all.
    const char header[8] = {1, static_cast<char>(subAuthorities.size()), 0, 0, 0, 0, 0, static_cast<char>(authority)};
    sid.append(header, 8);
    for (const uint32_t value : subAuthorities) {
        // Least significant byte first, so 0x01020304 is stored as 04 03 02 01.
        const char bytes[4] = {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
                               static_cast<char>(value >> 24)};
        sid.append(bytes, 4);
    }
    return sid;
}

enum class Trustee { Invalid, Everyone, User, Other };

// The length must match the count byte exactly: 8 header bytes plus 4 per sub-authority, so a
// two-sub-authority SID is exactly 16 bytes. `uid` is written only when the result is User.
Trustee classify(const Memory& sid, uint32_t& uid) {
    const auto* b = reinterpret_cast<const unsigned char*>(sid.data());
    const uint32_t length = sid.length();
    if (length < 8 || b[0] != 1 || length != 8u + 4u * b[1]) return Trustee::Invalid;
    auto sub = [&](int i) {
        const unsigned char* p = b + 8 + 4 * i;
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    };
    // The first five authority bytes must be zero, so only the last byte tells apart the
    // authorities makeSid produces.
    const bool authorityHigh = b[2] == 0 && b[3] == 0 && b[4] == 0 && b[5] == 0 && b[6] == 0;
    // Only the two shapes built by everyoneSid and processUserSid are recognised; any other
    // well-formed SID is Other and is rejected by setEntriesInAcl.
    if (authorityHigh && b[7] == 1 && b[1] == 1 && sub(0) == 0) return Trustee::Everyone;
    if (authorityHigh && b[7] == 22 && b[1] == 2 && sub(0) == 1) {
        uid = sub(1);
        return Trustee::User;
    }
    return Trustee::Other;
}

bool isTrustedDirectory(const struct stat& st) {
    return S_ISDIR(st.st_mode) && (st.st_uid == 0 || st.st_uid == geteuid()) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

uint32_t errorOf(int err) {
    // A link where a real file or directory belongs is refused as access denied.
    return err == ELOOP ? s_errorAccessDenied : static_cast<uint32_t>(sys::windowsError(err));
}

}  // namespace

uint32_t processUserSid(Memory& sid) {
    sid = makeSid(22, {1, static_cast<uint32_t>(geteuid())});
    return 0;
}

uint32_t everyoneSid(Memory& sid) {
    sid = makeSid(1, {0});
    return 0;
}

// Folds the entries into one Acl and stops at the first entry it cannot express, leaving `acl`
// untouched. A count of zero yields an ACL with no connect grant and no creator.
uint32_t setEntriesInAcl(const AccessEntry* entries, uint32_t count, Acl*& acl) {
    Acl built;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t uid = 0;
        const Trustee trustee = classify(entries[i].trustee, uid);
        const uint32_t mask = entries[i].accessMask;
        // Connecting needs both the read and the write data bits; either bit alone grants nothing.
        const bool connects = (mask & (fileReadData | fileWriteData)) == (fileReadData | fileWriteData);
        const bool creates = (mask & fileCreatePipeInstance) != 0;
        if (trustee == Trustee::Invalid) return s_errorInvalidSid;
        if (trustee == Trustee::Everyone && !creates) {
            // The grant is ORed in, so a later Everyone entry without both bits keeps an earlier
            // grant.
            built.everyoneMayConnect = built.everyoneMayConnect || connects;
        } else if (trustee == Trustee::User && creates && (built.creator < 0 || built.creator == uid)) {
            built.creator = uid;
        } else {
            // Everyone creating instances, a second creator, or access for one
            // user other than the creator: no socket mode says that.
            return s_errorInvalidParameter;
        }
    }
    // A heap copy of the folded result is pushed at the head of s_acls.
    acl = new Acl(built);
    acl->next = s_acls;
    s_acls = acl;
    return 0;
}

uint32_t createSecurityDescriptor(Acl* acl, SecurityDescriptor*& descriptor) {
    descriptor = new SecurityDescriptor();
    descriptor->dacl = acl;
    descriptor->next = s_descriptors;
    s_descriptors = descriptor;
    return 0;
}

// A null descriptor or a null DACL means only the creator may connect.
bool everyoneMayConnect(const SecurityDescriptor* descriptor) {
    return descriptor && descriptor->dacl && descriptor->dacl->everyoneMayConnect;
}

int64_t pipeCreator(const SecurityDescriptor* descriptor) {
    // -1 when there is no descriptor, no DACL, or no creator entry in the ACL.
    return descriptor && descriptor->dacl ? descriptor->dacl->creator : -1;
}

String pipeDirectory() {
    const char* value = std::getenv("TRIVANE_PIPE_DIR");
    return value && *value ? String(value) : String("/run/trivane/pipe");
}

int openSystemDirectory(const String& path, bool create, uint32_t& error) {
    // Only absolute paths are walked; a relative one is refused as access denied.
    if (path.isEmpty() || path.charAt(0) != '/') {
        error = path.isEmpty() ? 3 : s_errorAccessDenied;
        return -1;
    }
    // The walk starts at "/" and opens each component relative to the already checked parent
    // descriptor, so no path is resolved again by name.
    int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    auto failed = [&](uint32_t code) {
        if (fd >= 0) close(fd);
        error = code;
        return -1;
    };
    if (fd < 0) return failed(errorOf(errno));
    // The loop runs while pos <= length so the last component is handled; a doubled or trailing
    // slash gives an empty name, which is skipped after the fstat. For example, "/run/x/" yields
    // "run", "x", then "".
    for (uint32_t pos = 1; pos <= path.length();) {
        uint32_t slash = path.find('/', pos);
        if (slash == String::npos) slash = path.length();
        String name = path.mid(pos, slash - pos);
        pos = slash + 1;
        struct stat st;
        // The stat is of the current descriptor, the parent of `name`, checked before descending
        // into it.
        if (fstat(fd, &st) != 0) return failed(errorOf(errno));
        if (name.isEmpty()) continue;
        // A parent: the administrator's sticky directory (the temporary
        // one) lets nobody replace another's entry.
        if (!isTrustedDirectory(st) && !(S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & S_ISVTX) != 0))
            return failed(s_errorAccessDenied);
        if (name == "."_s || name == ".."_s) return failed(123);
        // 0755 whatever the umask, so that everyone can reach what is inside.
        if (create && mkdirat(fd, name.cStr(), 0755) == 0) fchmodat(fd, name.cStr(), 0755, 0);
        // O_NOFOLLOW makes a symlink component fail with ELOOP, which errorOf turns into access
        // denied, as is ENOTDIR here.
        const int next = openat(fd, name.cStr(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return failed(errno == ENOTDIR ? s_errorAccessDenied : errorOf(errno));
        close(fd);
        fd = next;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) return failed(errorOf(errno));
    // The final directory must be trusted itself; the sticky root exception is granted to parents
    // only.
    if (!isTrustedDirectory(st)) return failed(s_errorAccessDenied);
    error = 0;
    return fd;
}

int openPipeDirectory(const String& path, uint32_t& error) { return openSystemDirectory(path, true, error); }

String pipeSocketPath(int directoryFd, const String& name) {
    // The path resolves through the process's descriptor link, so bind and connect reach the
    // opened directory even if its path changed; `directoryFd` must stay open until they are done.
    return "/proc/self/fd/" + String::fromInt(directoryFd) + "/" + name;
}

uint32_t protectPipeSocket(int directoryFd, const String& name, const SecurityDescriptor* descriptor) {
    String file = name;
    struct stat st;
    // Not following links means a symlink under `name` fails the socket check below instead of
    // being examined through its target.
    if (fstatat(directoryFd, file.cStr(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errorOf(errno);
    if (!S_ISSOCK(st.st_mode)) return s_errorAccessDenied;
    // With a null descriptor this gives 0600.
    const mode_t mode = everyoneMayConnect(descriptor) ? 0666 : 0600;
    return fchmodat(directoryFd, file.cStr(), mode, 0) == 0 ? 0 : errorOf(errno);
}

}  // namespace trivane::sys
