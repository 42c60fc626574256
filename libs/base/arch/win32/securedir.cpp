// Checked directories and private files on Windows. Every directory on the
// way is held open without sharing deletion, so none can be renamed or
// replaced (by a junction, say) while the SecureDirectory is open.
#include "base/securedir.h"

#include "base/arch/win32/private.h"

#include <windows.h>
#include <aclapi.h>

#include <vector>

namespace trivane {

namespace {

// Codes this file returns for a refused path or name; every other failure passes on the system's
// own GetLastError number.
constexpr uint32_t errorAccessDenied = 5;
constexpr uint32_t errorInvalidName = 123;

// A name must be one plain component: not empty, not "." or "..", and holding no slash of either
// kind, no NUL and no ':'. It can then neither climb out of the directory nor name a drive or a
// data stream. For example, "log.txt" passes, while "a\\b" and "x:y" are refused.
bool isValidName(const String& name) {
    return !name.isEmpty() && !(name == "."_s) && !(name == ".."_s) && name.find('/') == String::npos &&
           name.find('\\') == String::npos && name.find('\0') == String::npos && name.find(':') == String::npos;
}

// Owns the directory handles opened along the path, base first. Deleting it closes every one, and
// that ends the hold that kept those directories from being deleted or renamed.
struct Held {
    std::vector<HANDLE> directories;
    ~Held() {
        for (HANDLE h : directories) CloseHandle(h);
    }
};

// A SecureDirectory keeps its Held pointer in an integer handle; this turns it back.
Held* held(intptr_t handle) { return reinterpret_cast<Held*>(handle); }

// The accounts that may own and change a directory the process trusts: the
// system, the administrators and the process's own user.
bool isTrusted(PSID sid, PSID user) {
    // A missing or malformed SID is trusted by nobody.
    if (!sid || !IsValidSid(sid)) return false;
    if (IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid)) return true;
    // The owner of the object itself.
    if (IsWellKnownSid(sid, WinCreatorOwnerSid) || IsWellKnownSid(sid, WinCreatorOwnerRightsSid)) return true;
    // When the process user could not be read, only the well-known accounts above pass.
    return user && EqualSid(sid, user);
}

// Returns the process token's TOKEN_USER as raw bytes, or an empty vector if the token cannot be
// opened or read. The first GetTokenInformation call only learns the needed size.
std::vector<unsigned char> processUser() {
    std::vector<unsigned char> buffer;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return buffer;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    // The buffer is kept non-empty so data() is valid. With a reported size of zero, the second
    // call fails and clears it.
    buffer.resize(size ? size : 1);
    if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) buffer.clear();
    CloseHandle(token);
    return buffer;
}

// A directory is private when it is a real directory and not a reparse point, its owner is
// trusted, and only trusted accounts are allowed any change right on it.
bool isPrivateDirectory(HANDLE directory) { return sys::onlyTrustedMayChange(directory, true); }

// FILE_FLAG_OPEN_REPARSE_POINT opens a junction or link itself, not its target, and
// BACKUP_SEMANTICS lets a directory be opened at all. FILE_SHARE_DELETE is left out, so nobody can
// delete or rename the directory while this handle is open. READ_CONTROL allows the owner and
// access list to be read later.
HANDLE openDirectory(const String& path) {
    String name = path.clone();
    return CreateFileA(name.cStr(), READ_CONTROL | FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Writes the file under a temporary name and moves it into place, so that a
// full disk or a crash never leaves a half-written file under `path`.
uint32_t writeAt(const String& path, const String& content, bool* opened) {
    // `opened` tells a caller whether the temporary file was created, which separates a refusal
    // before any disk change from a failure during the write.
    if (opened) *opened = false;
    String target = path.clone();
    // A link, a junction or a directory under the name is not a file of ours.
    const DWORD present = GetFileAttributesA(target.cStr());
    if (present != INVALID_FILE_ATTRIBUTES && (present & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)))
        return errorAccessDenied;
    // For example, with "C:\\d\\key" the slash is at 4 and start is 5, giving
    // "C:\\d\\.key.partial". With no backslash, start is 0 and the dot goes before the whole name.
    const uint32_t slash = path.rfind('\\');
    const uint32_t start = slash == String::npos ? 0 : slash + 1;
    String partial = String(path.mid(0, start) + "." + path.mid(start) + ".partial").clone();
    // A temporary file left by a crash is ours to drop.
    DeleteFileA(partial.cStr());
    // CREATE_NEW with no sharing: if a file still sits under the partial name after the delete,
    // creation fails and is reported as access denied. Nothing is ever written into a file this
    // call did not make.
    HANDLE file = CreateFileA(partial.cStr(), GENERIC_WRITE, 0, sys::ownerOnlyAttributes(), CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const uint32_t error = GetLastError();
        return error == ERROR_FILE_EXISTS ? errorAccessDenied : error;
    }
    if (opened) *opened = true;
    uint32_t error = 0;
    const char* next = content.data();
    uint32_t left = content.length();
    // WriteFile may write fewer bytes than asked, so the loop goes on from where it stopped. A
    // reported success of zero bytes becomes an error, so the loop cannot spin forever.
    while (error == 0 && left > 0) {
        DWORD written = 0;
        if (!WriteFile(file, next, left, &written, nullptr)) error = GetLastError();
        else if (written == 0) error = ERROR_WRITE_FAULT;
        next += written;
        left -= written;
    }
    // Closing is checked as well, but an earlier write error is the one kept.
    if (!CloseHandle(file) && error == 0) error = GetLastError();
    // The rename replaces any existing target in one step, so readers see either the old content
    // or the whole new content.
    if (error == 0 && !MoveFileExA(partial.cStr(), target.cStr(), MOVEFILE_REPLACE_EXISTING)) error = GetLastError();
    // On any failure the partial file is dropped and the target keeps its old content.
    if (error != 0) DeleteFileA(partial.cStr());
    return error;
}

}  // namespace

namespace sys {

// The handle must match `directory` in kind and must not be a reparse point. The owner must be
// trusted, and an access list must exist. Then every allow entry that applies to this object and
// grants any right in `changes` must name a trusted account. For example, an entry letting
// Everyone add files makes the result false.
bool onlyTrustedMayChange(HANDLE object, bool directory) noexcept {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(object, &info)) return false;
    const bool isDirectory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (isDirectory != directory || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(object, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                        nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    const std::vector<unsigned char> userToken = processUser();
    // The Sid in TOKEN_USER points into the same buffer, so userToken must outlive every use of
    // `user`.
    PSID user = userToken.empty() ? nullptr : reinterpret_cast<const TOKEN_USER*>(userToken.data())->User.Sid;
    // No access list at all grants everyone everything.
    bool ok = isTrusted(owner, user) && dacl != nullptr;
    const DWORD changes = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                          WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
    for (DWORD i = 0; ok && i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry)) {
            ok = false;
            break;
        }
        const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        // Only ACCESS_ALLOWED_ACE entries are examined; entries of any other type are passed over.
        if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        // Inherit-only entries govern children, not this object.
        if ((ace->Header.AceFlags & INHERIT_ONLY_ACE) != 0) continue;
        // The entry stores its SID inline from SidStart on, so that address is the SID.
        if ((ace->Mask & changes) != 0 && !isTrusted(const_cast<DWORD*>(&ace->SidStart), user)) ok = false;
    }
    // `owner` and `dacl` point into `descriptor`, so it is freed only after their last use.
    LocalFree(descriptor);
    return ok;
}


}  // namespace sys

char nativePathSeparator() noexcept { return '\\'; }

// The base is only opened and held; each component of `relative` under it is created if missing
// with owner-only security, opened, held and checked as private. Any failure deletes the Held,
// which closes every handle, and the object stays closed because close() ran first.
uint32_t SecureDirectory::open(const String& base, const String& relative) {
    close();
    if (base.isEmpty() || base.find('\0') != String::npos) return errorInvalidName;
    auto* directories = new Held;
    HANDLE top = openDirectory(base);
    if (top == INVALID_HANDLE_VALUE) {
        const uint32_t error = GetLastError();
        delete directories;
        return error;
    }
    directories->directories.push_back(top);

    // The path is kept ending in a backslash so names can be appended. For example, base "C:/data"
    // with relative "app/keys" leaves m_path as "C:\\data\\app\\keys\\".
    String path = base.replace('/', '\\');
    if (path.charAt(path.length() - 1) != '\\') path = path + "\\";
    StringTokenizer components("/\\"_s, relative);
    while (components.hasMore()) {
        const String name = components.next();
        if (!isValidName(name)) {
            delete directories;
            return errorInvalidName;
        }
        const String child = path + name;
        String childName = child.clone();
        // Another process may make it first: its directory is then checked
        // as any found one.
        if (!CreateDirectoryA(childName.cStr(), sys::ownerOnlyAttributes()) &&
            GetLastError() != ERROR_ALREADY_EXISTS) {
            const uint32_t error = GetLastError();
            delete directories;
            return error;
        }
        HANDLE h = openDirectory(child);
        if (h == INVALID_HANDLE_VALUE) {
            const uint32_t error = GetLastError();
            delete directories;
            // ERROR_DIRECTORY here means the name exists but is not a directory, which is reported
            // as access denied.
            return error == ERROR_DIRECTORY ? errorAccessDenied : error;
        }
        // The handle joins the Held before the check, so the delete below closes it too.
        directories->directories.push_back(h);
        if (!isPrivateDirectory(h)) {
            delete directories;
            return errorAccessDenied;
        }
        path = child + "\\";
    }
    // From here on, close() finds m_handle non-negative and deletes the Held.
    m_handle = reinterpret_cast<intptr_t>(directories);
    m_path = path;
    return 0;
}

void SecureDirectory::close() noexcept {
    if (m_handle >= 0) delete held(m_handle);
    m_handle = -1;
    m_path = String();
}

// The file is reached by a path under m_path. The held handles keep every directory on it in
// place, and isValidName keeps the name inside the last one.
uint32_t SecureDirectory::writeFile(const String& name, const String& content, bool* opened) {
    if (opened) *opened = false;
    if (!isOpen()) return 6;
    if (!isValidName(name)) return errorInvalidName;
    return writeAt(m_path + name, content, opened);
}

uint32_t SecureDirectory::removeFile(const String& name) {
    if (!isOpen()) return 6;
    if (!isValidName(name)) return errorInvalidName;
    String file = String(m_path + name).clone();
    return DeleteFileA(file.cStr()) ? 0 : GetLastError();
}

// Lists the regular files whose names start with `prefix` and end with `suffix`, with their sizes.
// A closed directory or no match gives an empty list.
std::vector<SecureDirectory::Entry> SecureDirectory::files(const String& prefix, const String& suffix) {
    std::vector<Entry> found;
    if (!isOpen()) return found;
    String pattern = String(m_path + prefix + "*" + suffix).clone();
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA(pattern.cStr(), &data);
    if (search == INVALID_HANDLE_VALUE) return found;
    do {
        if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
        const String name(data.cFileName);
        // The system's pattern also matches short names: check the long one.
        if (name.length() < prefix.length() + suffix.length() || !(name.mid(0, prefix.length()) == prefix) ||
            !(name.mid(name.length() - suffix.length()) == suffix))
            continue;
        // The size joins the two 32-bit halves: for example, high 1 and low 5 give 4294967301.
        found.push_back({name.clone(), uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow});
    } while (FindNextFileA(search, &data));
    FindClose(search);
    return found;
}

// Only the last component of `path` is checked as a name; the directories on the way are neither
// checked nor held open.
uint32_t writePrivateFile(const String& path, const String& content, bool* opened) {
    if (opened) *opened = false;
    if (path.isEmpty() || path.find('\0') != String::npos) return errorInvalidName;
    const String native = path.replace('/', '\\');
    const uint32_t slash = native.rfind('\\');
    const String name = slash == String::npos ? native : native.mid(slash + 1);
    if (!isValidName(name)) return errorInvalidName;
    return writeAt(native, content, opened);
}

}  // namespace trivane
