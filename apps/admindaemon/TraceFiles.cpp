// Naming, starting and pruning the daemon's trace files.
#include "TraceFiles.h"

#include "base/datetime.h"

#include <algorithm>
#include <vector>

namespace trivane {

namespace {

const String s_prefix = "admindaemon_trace_"_s;
const String s_suffix = ".txt"_s;

String nameAt(int64_t seconds) { return s_prefix + DateTime(seconds).compactText() + s_suffix; }

}  // namespace

uint32_t TraceFiles::open(const String& temp, const String& relative) { return m_directory.open(temp, relative); }

String TraceFiles::first() {
    // A start in the same second as the one before writes the same file
    // again, as every start does with its own name.
    const String name = nameAt(DateTime().seconds());
    prune(name);
    return m_directory.path() + name;
}

String TraceFiles::next(const String& current) {
    const String currentName = current.mid(m_directory.path().length());
    const String name = freeName(DateTime().seconds(), currentName);
    prune(name);
    return m_directory.path() + name;
}

String TraceFiles::freeName(int64_t seconds, const String& current) {
    std::vector<String> taken{current};
    for (const SecureDirectory::Entry& file : m_directory.files(s_prefix, s_suffix)) taken.push_back(file.name);
    // Two files begun in one second would be one: the later one takes the
    // next second nobody has taken.
    for (;; ++seconds) {
        const String name = nameAt(seconds);
        if (std::find(taken.begin(), taken.end(), name) == taken.end()) return name;
    }
}

void TraceFiles::prune(const String& keep) {
    std::vector<SecureDirectory::Entry> files = m_directory.files(s_prefix, s_suffix);
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return b.name < a.name; });
    uint64_t kept = 0;
    for (const SecureDirectory::Entry& file : files) {
        if (file.name == keep) continue;
        if (kept + file.size + maxFileBytes <= maxTotalBytes) {
            kept += file.size;
            continue;
        }
        // Everything older goes too: the newest files are the ones kept.
        kept = maxTotalBytes;
        m_directory.removeFile(file.name);
    }
}

}  // namespace trivane
