// Composing and writing log lines, and the host description.
#include "base/console.h"

#include "base/arch/clock.h"
#include "base/arch/file.h"
#include "base/arch/host.h"
#include "base/clock.h"
#include "base/file.h"
#include "base/thread.h"
#include "base/traceable.h"

#include <cstdarg>
#include <cstring>
#include <memory>
#include <string_view>

namespace trivane {

namespace {

// Indexed by level number: level 0 prints as TRACE, 2 as ERROR, 4 as WARNING.
const char* const s_levelNames[Console::levels] = {"TRACE", "DEBUG", "ERROR", "ASSERT", "WARNING"};

// The standard streams are never closed, only dropped.
bool isStandard(std::FILE* stream) { return stream == stdout || stream == stderr; }

String wrap(const char* text) { return String(text, static_cast<uint32_t>(std::strlen(text))); }

// "dd-mm-yy HH:MM:SS" of a second, kept per thread: lines come in bursts
// within one second, and the local-time conversion is the dearest part.
struct SecondStamp {
    // -1 matches no real second, so each thread's first call always formats.
    int64_t second = -1;
    char text[26] = {};
};
thread_local SecondStamp t_stamp;

// Formats day, month, two-digit year, hour, minute and second, each as two digits. The returned
// text stays valid only until this thread asks for another second.
const char* secondStamp(int64_t second) {
    if (t_stamp.second != second) {
        const sys::LocalTime t = sys::localTime(second);
        std::snprintf(t_stamp.text, sizeof t_stamp.text, "%02d-%02d-%02d %02d:%02d:%02d", t.day, t.month,
                      t.year % 100, t.hour, t.minute, t.second);
        t_stamp.second = second;
    }
    return t_stamp.text;
}

}  // namespace

Console::Console() {
    for (int level = 0; level < levels; ++level) {
        // Every level starts out writing to standard output.
        m_outputs[level].stream = stdout;
        m_outputs[level].target = "stdout"_s;
        m_outputs[level].levelName = wrap(s_levelNames[level]);
    }
}

Console::~Console() {
    for (Output& output : m_outputs) closeStream(output);
}

void Console::closeStream(Output& output) {
    if (output.stream && !isStandard(output.stream)) std::fclose(output.stream);
    output.stream = nullptr;
}

// An unknown level is ignored. "null" or a failed open leaves the level with no stream, and its
// lines are then dropped. The file is opened before the lock is taken; only the swap happens under
// it.
void Console::setOutput(int level, const String& target) {
    if (level < 0 || level >= levels) return;
    std::FILE* stream = nullptr;
    if (target == "stdout"_s) {
        stream = stdout;
    } else if (target == "stderr"_s) {
        stream = stderr;
    } else if (!(target == "null"_s)) {
        // In append mode the system puts each write at the end of the
        // file, after the lines of the other levels' streams on it.
        stream = sys::openLogStream(sys::nativePath(target));
    }
    Locker<Mutex> hold(m_writeLock);
    closeStream(m_outputs[level]);
    m_outputs[level].stream = stream;
    m_outputs[level].target = target;
}

void Console::setFileLimit(const String& target, uint64_t limitBytes, NextFile next) {
    Locker<Mutex> hold(m_writeLock);
    // The byte count starts again from zero for the new target.
    m_fileLimit = {target, limitBytes, 0, std::move(next)};
}

// Runs under m_writeLock. When `length` more bytes would pass the limit, `next` names a new file,
// and every level writing to the bound target moves to it. A count of zero never rolls over, so
// even a line longer than the limit goes into a fresh file. For example, with limit 1000, written
// 990 and a 20-byte line, the file rolls and the count starts again at 0. An empty path keeps the
// current file.
void Console::limitFile(std::size_t length) {
    FileLimit& bound = m_fileLimit;
    if (bound.written == 0 || bound.written + length <= bound.limit) return;
    const String path = bound.next(bound.target);
    if (path.isEmpty()) return;
    for (Output& output : m_outputs) {
        if (!(output.target == bound.target)) continue;
        closeStream(output);
        output.stream = sys::openLogStream(sys::nativePath(path));
        output.target = path;
    }
    bound.target = path;
    bound.written = 0;
}

// The milliseconds are not zero-padded: 61005 ms gives the stamp of second 61 followed by ".5".
String Console::timeStamp(uint64_t wallMilliseconds) {
    char text[40];
    const int n = std::snprintf(text, sizeof text, "%s.%d", secondStamp(static_cast<int64_t>(wallMilliseconds / 1000)),
                                static_cast<int>(wallMilliseconds % 1000));
    return n > 0 ? String(text) : String();
}

namespace {

// Copies the pieces one after the other into a buffer sized beforehand.
struct LineWriter {
    // put() does no bounds check; the buffer must already hold every byte, as write() sizes it
    // beforehand.
    char* next;
    void put(std::string_view text) {
        std::memcpy(next, text.data(), text.size());
        next += text.size();
    }
    void put(char c) { *next++ = c; }
};

}  // namespace

void Console::write(int level, const String& module, const String& function, const String& message) {
    if (level < 0 || level >= levels) return;
    Output& output = m_outputs[level];
    const std::string_view label = Thread::currentThreadLabel();
    // A function whose first byte is NUL counts as none, which gives "module: message".
    const bool hasFunction = function.length() > 0 && function.data()[0] != 0;
    const uint64_t now = currentMilliseconds();
    const std::string_view stamp = secondStamp(static_cast<int64_t>(now / 1000));
    char milliseconds[8];
    const int digits = std::snprintf(milliseconds, sizeof milliseconds, "%d", static_cast<int>(now % 1000));

    // One buffer holds the file's line, "stamp.ms text\n"; its tail from
    // the milliseconds on is the line for standard output. Lines that fit
    // use storage of the thread's own, which needs no destructor: logging
    // goes on while the process's static objects are torn down.
    const std::size_t length = stamp.size() + 1 + static_cast<std::size_t>(digits) + 2 + label.size() + 2 +
                               output.levelName.length() + 1 + module.length() + 2 + function.length() + 1 +
                               message.length() + 1;
    // Lines longer than 1024 bytes use a heap buffer, freed when write returns.
    thread_local char t_line[1024];
    std::unique_ptr<char[]> large;
    char* line = t_line;
    if (length > sizeof t_line) {
        large.reset(new char[length]);
        line = large.get();
    }
    LineWriter w{line};
    w.put(stamp);
    w.put('.');
    // shortLine is the offset just past "stamp.", where the copy for standard output begins.
    const std::size_t shortLine = static_cast<std::size_t>(w.next - line);
    w.put(std::string_view(milliseconds, static_cast<std::size_t>(digits)));
    w.put(" [");
    w.put(label);
    w.put("] ");
    w.put(output.levelName.view());
    w.put(' ');
    w.put(module.view());
    if (hasFunction) {
        w.put('.');
        w.put(function.view());
        w.put(' ');
    } else {
        w.put(": ");
    }
    w.put(message.view());
    w.put('\n');
    const std::size_t used = static_cast<std::size_t>(w.next - line);
    // The journal and the debugger get the line text alone: no time, no
    // line break.
    const std::size_t textStart = shortLine + static_cast<std::size_t>(digits) + 1;
    // textStart skips the stamp, the dot, the digits and the space, so the text begins at
    // "[label]"; the minus one drops the line break. For example, a 17-character stamp and 3
    // digits give shortLine 18 and textStart 22.
    const std::string_view text(line + textStart, used - textStart - 1);
    const bool journaled = sys::journalOutput(level, text);

    {
        // A failed write (a full disk, a closed pipe) is dropped; the next
        // line tries again. The lock keeps one line's write and flush whole.
        Locker<Mutex> hold(m_writeLock);
        // Bytes are counted only when a rollover function is set and this level writes to the
        // bound file. limitFile runs first, so after a rollover this line is counted in the new
        // file.
        const bool bounded = m_fileLimit.next && output.stream && output.target == m_fileLimit.target;
        if (bounded) {
            limitFile(used);
            m_fileLimit.written += used;
        }
        // When the journal took the line, standard output does not get it a second time.
        if (std::FILE* stream = output.stream; stream && !(journaled && stream == stdout)) {
            std::fwrite(line, 1, used, stream);
            std::fflush(stream);
            if (std::ferror(stream)) std::clearerr(stream);
        }
    }
    sys::debugOutput(text);
    // The copy for standard output is skipped when the journal already has the line.
    if (!m_copyToStandardOutput || journaled) return;
    // The copy on standard output is bounded and escaped like caller text:
    // a message of a mebibyte or holding line breaks is shown cut.
    const String shown = traceable(message, standardOutputLength);
    // When traceable returns the same buffer and length, the message needed no change and the
    // buffer's tail is written as it stands.
    if (shown.data() == message.data() && shown.length() == message.length()) {
        std::fwrite(line + shortLine, 1, used - shortLine, stdout);
    } else {
        // head covers the bytes from the milliseconds up to where the message starts: used, minus
        // the line break, the message and shortLine.
        const std::size_t head = used - 1 - message.length() - shortLine;
        std::fwrite(line + shortLine, 1, head, stdout);
        std::fwrite(shown.data(), 1, shown.length(), stdout);
        std::fputc('\n', stdout);
    }
    if (std::ferror(stdout)) std::clearerr(stdout);
}

void Console::logInfo(const char* format, ...) {
    // vsnprintf cuts text longer than 255 characters.
    char text[256];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    // Each line is logged at LogTrace as Console.infoSystem.
    write(LogTrace, "Console"_s, "infoSystem"_s, wrap(text));
}

// With write false nothing is logged, but the OS name, release and version fields are still filled
// in.
void Console::infoSystem(bool write) {
    if (write) {
        String system = sys::systemDirectory(), windows = sys::windowsDirectory(), temp = sys::temporaryDirectory();
        String profile = File::getUserProfileDirectory(), current = File::getCurrentDirectory(),
               appData = File::getUserApplicationDataDirectory();
        logInfo("System directory: %s", system.cStr());
        logInfo("Windows directory: %s", windows.cStr());
        logInfo("Windows temporary directory: %s", temp.cStr());
        logInfo("User profile directory: %s", profile.cStr());
        logInfo("Current directory: %s", current.cStr());
        logInfo("Application Data directory: %s", appData.cStr());
    }
    String commandLine = File::getCommandLinePath();
    String exeDirectory = File::getDirectory(commandLine);
    // The root is the parent of the executable's directory.
    String rootDirectory = File::getParentDirectory(exeDirectory);
    if (write) {
        logInfo("Command line: %s", commandLine.cStr());
        logInfo("Current exe directory: %s", exeDirectory.cStr());
        logInfo("Root directory: %s", rootDirectory.cStr());
    }

    sys::OsVersion version;
    const bool known = sys::osVersion(version);
    if (version.workstationFailed) logInfo("NetWkstaGetInfo failure");
    if (known) {
        m_osName = version.name;
        m_servicePack = version.release;
    } else {
        m_osName = "UNKNOWN"_s;
    }
    // The version numbers are used even when `known` is false, taken as osVersion left them.
    m_osVersion = String::fromUInt(version.major) + "." + String::fromUInt(version.minor);
    if (!write) return;
    logInfo("%s", m_osName.clone().cStr());
    logInfo("%s", m_servicePack.clone().cStr());

    const sys::ProcessorInfo cpu = sys::processorInfo();
    logInfo("OEM ID: %u", cpu.oemId);
    logInfo("Number of Processors: %u", cpu.processors);
    logInfo("Page size: %u", cpu.pageSize);
    logInfo("Processor Type: %u", cpu.processorType);
    logInfo("Active processor mask: %u", cpu.activeMask);
    String user;
    if (sys::userName(user)) logInfo("Username: %s", user.cStr());
    logInfo("-----------------------------------");
}

void log(int level, const String& module, const String& function, const String& message) {
    // Every overload does nothing when no Console instance exists.
    if (Console* console = Console::instance()) console->write(level, module, function, message);
}

void log(int level, const String& module, const String& function, const char* message) {
    if (Console* console = Console::instance()) console->write(level, module, function, wrap(message));
}

void log(int level, const char* module, const char* function, const String& message) {
    if (Console* console = Console::instance()) console->write(level, wrap(module), wrap(function), message);
}

void log(int level, const char* module, const char* function, const char* message) {
    if (Console* console = Console::instance()) console->write(level, wrap(module), wrap(function), wrap(message));
}

}  // namespace trivane
