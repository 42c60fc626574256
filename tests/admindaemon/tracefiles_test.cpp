// The daemon's trace files: names, the next file of a full one, and the
// oldest files removed to keep all of them within the total.
#include "TraceFiles.h"

#include "base/testutil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

using namespace trivane;
namespace fs = std::filesystem;

namespace {

std::string str(const String& s) { return std::string(s.data(), s.length()); }

std::set<std::string> namesIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

std::string oldName(int day) { return "admindaemon_trace_202001" + std::string(day < 10 ? "0" : "") + std::to_string(day) + "_00h00m00.txt"; }

TEST(TraceFilesTest, TheOldestFilesGoSoThatAllStayWithinTheTotal) {
    testutil::ScratchDir temp;
    TraceFiles files;
    ASSERT_EQ(files.open(String(temp.path().c_str()).clone(), "Velnor/AdminDaemon/Logs"_s), 0u);
    const fs::path logs = str(files.directory());
    // Six earlier files of 10 MiB (sparse), and what is not a trace file.
    for (int day = 1; day <= 6; ++day) {
        std::ofstream(logs / oldName(day)).put('x');
        fs::resize_file(logs / oldName(day), 10u << 20);
    }
    std::ofstream(logs / "notes.txt") << "kept";
    fs::create_directory(logs / "admindaemon_trace_19990101_00h00m00.txt");

    const std::string first = str(files.first());
    const std::string firstName = fs::path(first).filename().string();
    EXPECT_TRUE(std::regex_match(firstName, std::regex(R"(admindaemon_trace_\d{8}_\d\dh\d\dm\d\d\.txt)"))) << firstName;
    EXPECT_EQ(fs::path(first).parent_path(), logs.parent_path());
    // Room for a full file of 16 MiB within 64 MiB: four of the old ones stay.
    EXPECT_EQ(namesIn(logs), (std::set<std::string>{oldName(3), oldName(4), oldName(5), oldName(6), "notes.txt",
                                                    "admindaemon_trace_19990101_00h00m00.txt"}));

    // The file that follows has a name of its own, later than the first,
    // even within the same second.
    std::ofstream(first) << "line\n";
    const std::string second = str(files.next(String(first.c_str()).clone()));
    EXPECT_NE(second, first);
    EXPECT_LT(fs::path(first).filename().string(), fs::path(second).filename().string());
    std::ofstream(second) << "line\n";
    const std::string third = str(files.next(String(second.c_str()).clone()));
    EXPECT_NE(third, second);
    EXPECT_NE(third, first);
    EXPECT_TRUE(fs::exists(first));
    EXPECT_TRUE(fs::exists(second));
}

}  // namespace
