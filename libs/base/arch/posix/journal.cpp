// Log lines to systemd's journal, through its own protocol, with the
// priority of their level.
#include "base/arch/host.h"

#include <sys/stat.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace trivane::sys {

namespace {

// Whether standard output is the stream systemd connected to the journal
// ($JOURNAL_STREAM holds its device and inode): then the process is a
// service whose output the journal keeps.
bool standardOutputIsJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    unsigned long long device = 0, inode = 0;
    struct stat st;
    return stream && std::sscanf(stream, "%llu:%llu", &device, &inode) == 2 && fstat(STDOUT_FILENO, &st) == 0 &&
           st.st_dev == device && st.st_ino == inode;
}

// The journal's priorities (syslog's) of TRACE, DEBUG, ERROR, ASSERT, WARNING.
constexpr int s_priorities[] = {7, 7, 3, 2, 4};

}  // namespace

bool journalOutput(int level, std::string_view line) noexcept {
    static const bool enabled = standardOutputIsJournal();
    if (!enabled || level < 0 || level >= static_cast<int>(std::size(s_priorities))) return false;
    // A datagram to the journal, sent before this returns: a line logged
    // is kept even when the process is killed right after.
    return sd_journal_send("MESSAGE=%.*s", static_cast<int>(line.size()), line.data(), "PRIORITY=%d", s_priorities[level],
                           "SYSLOG_IDENTIFIER=%s", program_invocation_short_name, nullptr) == 0;
}

}  // namespace trivane::sys
