// The platform's view of the process and the host it runs on.
#pragma once

#include "base/string.h"

#include <cstdint>
#include <string_view>

namespace trivane::sys {

// A write to a closed pipe or socket must fail with an error, not end the
// process.
void ignoreBrokenPipe() noexcept;

struct OsVersion {
    String name;
    uint32_t major = 0;
    uint32_t minor = 0;
    String release;  // the service-pack text of the host description
    // The workstation service could not tell the version (Windows): the
    // version record's figures stand.
    bool workstationFailed = false;
};

struct ProcessorInfo {
    uint32_t oemId = 0;
    uint32_t processors = 0;
    uint32_t pageSize = 0;
    uint32_t processorType = 0;
    uint32_t activeMask = 0;
};

// One log line for an attached debugger; nothing where the system has no
// such channel.
void debugOutput(std::string_view line) noexcept;
// One log line of `level` (the console's levels) for the system journal,
// with the priority of its level, when the process's standard output is the
// journal's stream (a systemd service). True when the journal took it: the
// line's copies to standard output are then left out.
bool journalOutput(int level, std::string_view line) noexcept;

// Stops the terminal from echoing what is typed on standard input, for a
// password; false (and nothing changed) when standard input is no terminal.
bool inputEchoOff() noexcept;
// Gives back the echo taken by inputEchoOff.
void inputEchoOn() noexcept;

String systemDirectory();
String windowsDirectory();
// Ends with a separator. Empty when the system cannot tell, which includes
// a path that does not fit the system's 260-byte buffer. On Linux, $TMPDIR
// when set; otherwise /tmp/, or for root /var/lib/trivane/tmp/, created
// private to root (empty when a directory on its way fails the check).
String temporaryDirectory();
bool osVersion(OsVersion& version);
#ifdef _WIN32
// The host description's name for a version record's platform id and the
// version the host reports.
const char* windowsSystemName(uint32_t platformId, uint32_t major, uint32_t minor) noexcept;
#endif
ProcessorInfo processorInfo();
// The account name of the effective user; false when it has none.
bool userName(String& name);

// Where OpenVPN's management sockets are made, one for each user:
// TRIVANE_MANAGEMENT_DIR, or /run/trivane/management. Empty where the
// management interface stays on TCP (Windows).
String managementDirectory();
// Whether `path` is a directory that only the administrator (or this
// process's user) can change: each directory from the root down is real
// (no link), owned by one of them and writable by nobody else, except a
// parent that is the administrator's and sticky (nobody can replace what
// another put there). With `create`, missing ones are made, mode 0755.
// Returns 0, 5 for a directory that fails, or the error of the failing call.
uint32_t checkSystemDirectory(const String& path, bool create);

// Whether a process listens on TCP port `port` of the loopback address (or
// of every address), and which: its id in `pid`, 0 when the system does not
// say. Returns 0, or the error of the query (50 where the system cannot tell).
uint32_t loopbackListener(uint16_t port, bool& listening, uint32_t& pid);
// The path of the program process `pid` runs; false when it cannot be told.
bool processImage(uint32_t pid, String& path);

// False when the system cannot tell.
bool currentDirectory(String& path);
bool profileDirectory(String& path);
bool applicationDataDirectory(String& path);

}  // namespace trivane::sys
