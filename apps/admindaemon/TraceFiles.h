// The daemon's trace files: one per start and one more each time the
// current one is full, the oldest removed so that all of them stay within
// a fixed total.
#pragma once

#include "base/securedir.h"
#include "base/string.h"

#include <cstdint>

namespace trivane {

// Files "admindaemon_trace_<start time>.txt" in the checked log directory.
// A full file is followed by one named after the time it begins (the next
// second no file has taken, when that name is). Before a file is begun, the oldest
// files are removed until the newer ones leave room for a full file within
// maxTotalBytes.
class TraceFiles {
public:
    static constexpr uint64_t maxFileBytes = 16 * 1024 * 1024;
    static constexpr uint64_t maxTotalBytes = 64 * 1024 * 1024;

    // Opens (creating) `relative` below the temporary directory `temp`, as
    // SecureDirectory checks it; 0 or its error.
    uint32_t open(const String& temp, const String& relative);
    // The path of the first file, named after the start.
    String first();
    // The path of the file that follows `current`; it runs under the
    // console's lock, so it does not log.
    String next(const String& current);
    const String& directory() const noexcept { return m_directory.path(); }

private:
    // A free name for a file begun at `seconds` or, when taken, after it.
    String freeName(int64_t seconds, const String& current);
    // Removes the oldest files, `keep` apart, beyond the room for a new one.
    void prune(const String& keep);

    SecureDirectory m_directory;
};

}  // namespace trivane
