// Files and well-known directories over the platform layer.
#include "base/file.h"

#include "base/commandline.h"

#include "base/arch/file.h"
#include "base/arch/host.h"
#include "base/console.h"
#include "base/exception.h"

namespace trivane {

File::~File() { close(); }

// Any file already open is closed first, so a failed open leaves this File closed rather than
// still on its previous file.
bool File::open(const String& path, int flags) {
    close();
    // Create is added only when Write is the sole one of Read, Write and Keep: flags Write (2)
    // gives 2 & 11 == 2, so the file is created or truncated; Write|Keep (10) gives 10, so the
    // file is opened with OpenAlways and keeps its content.
    if ((flags & (Read | Write | Keep)) == Write) flags |= Create;
    const bool read = flags & Read, write = flags & Write;
    sys::Disposition disposition = sys::Disposition::OpenExisting;
    if (flags & Create) disposition = sys::Disposition::CreateAlways;
    else if (write) disposition = sys::Disposition::OpenAlways;
    const String name = sys::nativePath(path);
    uint32_t error = 0;
    const sys::FileHandle handle = sys::fileOpen(name, read, write, disposition, error);
    // The platform error code is dropped; since close() already ran, the File stays Closed.
    if (handle == sys::invalidFile) return false;
    m_handle = handle;
    // A file opened with Read|Write is in Writing mode, so read() on it throws.
    m_mode = write ? Writing : Reading;
    // The stored name is the native form of the path, not the text the caller passed.
    m_name = name;
    return true;
}

void File::close() {
    if (m_mode == Closed) return;
    sys::fileClose(m_handle);
    m_handle = sys::invalidFile;
    m_mode = Closed;
}

void File::write(const void* bytes, uint32_t count) {
    // A write to a file that is closed or open for reading is silently ignored, as is a write of
    // zero bytes.
    if (m_mode != Writing || count == 0) return;
    uint32_t error = 0;
    if (!sys::fileWrite(m_handle, bytes, count, error)) {
        log(LogTrace, "File", "write", "can not write file, error: "_s + String::fromUInt(error));
        TRIVANE_THROW(EFile);
    }
}

void File::read(void* buffer, uint32_t count) {
    // A typed read decodes whatever the buffer holds afterwards: reading a file
    // not open for reading must fail, not hand back uninitialised bytes.
    if (m_mode != Reading) TRIVANE_THROW(EFile);
    if (count == 0) return;
    // A short read throws, but the bytes it did read have already been consumed from the file.
    if (sys::fileRead(m_handle, buffer, count) != count) TRIVANE_THROW(EFile);
}

uint32_t File::readCount() {
    // A count decoded from file content is checked here, so a corrupt length cannot ask for an
    // allocation larger than maximumCount.
    const uint32_t count = readUInt32();
    if (count > maximumCount) TRIVANE_THROW(EFile);
    return count;
}

Memory File::readMemory(uint32_t count) {
    // Refused before reserving: count + 1 would wrap at the top of the range.
    if (count > maximumCount) TRIVANE_THROW(EFile);
    if (m_mode != Reading) TRIVANE_THROW(EFile);
    Memory m;
    // One extra byte holds the NUL: at the limit this is 0x100001 bytes.
    char* bytes = m.reserve(count + 1);
    read(bytes, count);
    bytes[count] = 0;
    m.setLength(count);
    return m;
}

int64_t File::position() const { return m_mode == Closed ? -1 : sys::filePosition(m_handle); }

int64_t File::remaining() const {
    if (m_mode == Closed) return 0;
    const int64_t left = sys::fileSize(m_handle) - sys::filePosition(m_handle);
    // Clamped so that a position past the end, for example after a seek, reports 0 and not a
    // negative count.
    return left > 0 ? left : 0;
}

void File::seek(int64_t offset) {
    // Seeking a closed file does nothing rather than throwing.
    if (m_mode != Closed && !sys::fileSeek(m_handle, offset)) TRIVANE_THROW(EFile);
}

void File::createDirectories(const String& path) {
    StringTokenizer tokens("/\\"_s, sys::nativePath(path));
    String prefix;
    bool any = false, created = false;
    while (tokens.hasMore()) {
        prefix.append(tokens.next());
        // Only the last makeDirectory result is kept: "a/b" with "a" existing and "b" new counts
        // as created, whatever happened to "a".
        created = sys::makeDirectory(prefix);
        any = true;
        prefix.append('/');
    }
    // An empty path yields no tokens, so it neither creates anything nor throws.
    if (any && !created) TRIVANE_THROW(EFile);
}

bool File::isDirectory(const String& path) { return sys::isDirectory(sys::nativePath(path)); }

void File::remove(const String& path) {
    if (!sys::removeFile(sys::nativePath(path))) TRIVANE_THROW(EFile);
}

// The directory results are copies: a later query never changes a string a
// caller already holds.
String File::getCurrentDirectory() {
    String path;
    sys::currentDirectory(path);
    return path;
}

String File::getUserProfileDirectory() {
    String path;
    if (sys::profileDirectory(path)) return path;
    log(LogTrace, "File", "getUserProfileDirectory", "can not retrieve user profile folder");
    // On failure the query falls back to the current directory, after a TRACE line.
    return getCurrentDirectory();
}

String File::getUserApplicationDataDirectory() {
    String path;
    if (sys::applicationDataDirectory(path)) return path;
    log(LogTrace, "File", "getUserApplicationDataDirectory", "can not retrieve user application data folder");
    return getCurrentDirectory();
}

String File::getCommandLinePath() { return commandLinePath(processCommandLine()); }

String File::commandLinePath(const String& commandLine) {
    String path = commandLine;
    // For a quoted program path the result is the text between the first quote and the next one;
    // an unquoted line is returned whole, only trimmed.
    if (!path.isEmpty() && path.charAt(0) == '"') {
        const uint32_t close = path.find('"', 1);
        // For "\"ab\" -v" close is 3 and mid(1, 2) gives "ab"; with no closing quote the result is
        // everything after the opening quote.
        path = close == String::npos ? path.mid(1) : path.mid(1, close - 1);
    }
    return path.trim();
}

namespace {

String directoryPart(const String& path, bool skipLast) {
    const String copy = path.replace('\\', '/').remove('"');
    uint32_t slash = String::npos;
    if (!skipLast) slash = copy.rfind('/');
    else if (copy.length() >= 2) slash = copy.rfind('/', copy.length() - 2);
    // Without a separator the caller's path comes back unchanged, with its quotes and backslashes
    // kept.
    return slash == String::npos ? path : copy.mid(0, slash + 1);
}

}  // namespace

String File::getDirectory(const String& path) { return directoryPart(path, false); }

String File::getParentDirectory(const String& directory) { return directoryPart(directory, true); }

}  // namespace trivane
