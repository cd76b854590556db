// trophies.log as the runtime appends to it and as both readers take it
// back: a last line without its end (an append cut short, a full disk, a
// hand edit, a NUL-filled tail) is ended before the next record, once, so no
// record runs into another; the launcher's reader and the runtime's keep
// every whole record and pass over every other line, reading on.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/trophy/trophy_log_reader.h"
#include "runtime/trophy/trophy_log.h"
#include "temp_dir/temp_dir.h"

namespace trophy_test {
namespace {

namespace trophy = dovo4::runtime::trophy;

std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// What the launcher's reader gives: id and time ("-" for none) per entry.
std::vector<std::string> launcher_view(const std::string& path) {
    std::vector<std::string> seen;
    EXPECT_TRUE(ks::trophy::ReadTrophyLogEntries(path, [&](const ks::trophy::TrophyLogEntry& e) {
        seen.push_back(std::to_string(e.id) + " " + (e.has_time ? std::to_string(e.time) : "-"));
    }));
    return seen;
}

// The ids the runtime counts as unlocked.
std::vector<int> runtime_view(const std::string& path) {
    bool unlocked[ks::trophy::TOTAL_TROPHIES] = {};
    EXPECT_TRUE(trophy::read_trophy_log(path, unlocked));
    std::vector<int> ids;
    for (int id = 0; id < ks::trophy::TOTAL_TROPHIES; ++id)
        if (unlocked[id]) ids.push_back(id);
    return ids;
}

using Lines = std::vector<std::string>;
using Ids = std::vector<int>;

TEST(TrophyLogAppend, EveryRecordOnALineOfItsOwnAndReadBackWhole) {
    struct Row {
        const char* what;
        std::optional<std::string> before;  // none: no file yet
        std::string after;                  // once 7 and then 9 were appended
        Lines launcher;
        Ids runtime;
    };
    const Row rows[] = {
        {"no file", std::nullopt, "7 100\n9 200\n", {"7 100", "9 200"}, {7, 9}},
        {"an empty file", "", "7 100\n9 200\n", {"7 100", "9 200"}, {7, 9}},
        {"ending with its line break", "5 50\n", "5 50\n7 100\n9 200\n", {"5 50", "7 100", "9 200"}, {5, 7, 9}},
        {"without its last line break", "5 50", "5 50\n7 100\n9 200\n", {"5 50", "7 100", "9 200"}, {5, 7, 9}},
        {"two records, the last without its break", "3 30\n5 50", "3 30\n5 50\n7 100\n9 200\n",
         {"3 30", "5 50", "7 100", "9 200"}, {3, 5, 7, 9}},
        {"a record cut in its time", "5 17", "5 17\n7 100\n9 200\n", {"5 17", "7 100", "9 200"}, {5, 7, 9}},
        // Cut before its time: both readers pass over it (its id may be cut
        // too) and read on.
        {"a record cut after its id", "3 30\n5 ", "3 30\n5 \n7 100\n9 200\n", {"3 30", "7 100", "9 200"},
         {3, 7, 9}},
        {"a record cut inside its id", "3 30\n4", "3 30\n4\n7 100\n9 200\n", {"3 30", "7 100", "9 200"},
         {3, 7, 9}},
        // What a crash mid-append leaves on many file systems: the file's
        // new length holds zero bytes, on a line of their own or where a
        // record was being written.
        {"a NUL-filled tail", std::string("5 50\n") + std::string(13, '\0'),
         std::string("5 50\n") + std::string(13, '\0') + "\n7 100\n9 200\n", {"5 50", "7 100", "9 200"}, {5, 7, 9}},
        {"a record running into zero bytes", std::string("5 50\n3 17") + std::string(9, '\0'),
         std::string("5 50\n3 17") + std::string(9, '\0') + "\n7 100\n9 200\n", {"5 50", "7 100", "9 200"},
         {5, 7, 9}},
        {"zero bytes, then records after them", std::string(4096, '\0') + "\n5 50\n",
         std::string(4096, '\0') + "\n5 50\n7 100\n9 200\n", {"5 50", "7 100", "9 200"}, {5, 7, 9}},
        {"a last line ending in a carriage return", "5 50\r", "5 50\r\n7 100\n9 200\n",
         {"5 50", "7 100", "9 200"}, {5, 7, 9}},
        // Glued by an older runtime: 5's time ran into 7's id. 5 is unlocked,
        // its time unknown (not the year 2508).
        {"a line an older runtime glued", "5 17000000017 1765951291\n",
         "5 17000000017 1765951291\n7 100\n9 200\n", {"5 -", "7 100", "9 200"}, {5, 7, 9}},
        // Text that is no record: passed over by both, the records after it
        // read (appended ones too).
        {"a line that is no record", "oops\n3 30", "oops\n3 30\n7 100\n9 200\n", {"3 30", "7 100", "9 200"},
         {3, 7, 9}},
        {"a line that is no record, last", "3 30\noops", "3 30\noops\n7 100\n9 200\n", {"3 30", "7 100", "9 200"},
         {3, 7, 9}},
    };
    ks::testing::TempWorkingDir folder("ks_trophy_log");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = "trophies.log";
        std::filesystem::remove(path);
        if (row.before) std::ofstream(path, std::ios::binary) << *row.before;
        ASSERT_TRUE(trophy::append_trophy_line(path, 7, 100));
        ASSERT_TRUE(trophy::append_trophy_line(path, 9, 200));  // the second time: no blank line
        EXPECT_EQ(read_bytes(path), row.after);
        EXPECT_EQ(launcher_view(path), row.launcher);
        EXPECT_EQ(runtime_view(path), row.runtime);
    }
}

TEST(TrophyLogAppend, AFolderInTheLogsPlaceIsReported) {
    ks::testing::TempWorkingDir folder("ks_trophy_log");
    std::filesystem::create_directory("trophies.log");
    EXPECT_FALSE(trophy::append_trophy_line("trophies.log", 7, 100));
    EXPECT_TRUE(std::filesystem::is_empty("trophies.log"));
}

TEST(TrophyLogLine, GluedLinesGiveTheirIdWithoutATime) {
    struct Case {
        const char* line;
        int64_t id;
        bool has_time, glued;
        int64_t time;
    };
    const Case cases[] = {
        {"5 17000000017 1765951291", 5, false, true, 0},
        {"5 1700000000 7", 5, false, true, 0},
        {"5 1700000000 -7", 5, false, true, 0},
        {"5 1700000000", 5, true, false, 1700000000},
        {"5 1700000000 trailing text", 5, true, false, 1700000000},
        {"5 1700000000  \t", 5, true, false, 1700000000},
        {"5 1700000000x7", 5, true, false, 1700000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto entry = ks::trophy::ParseTrophyLogLine(c.line);
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(entry->id, c.id);
        EXPECT_EQ(entry->has_time, c.has_time);
        EXPECT_EQ(entry->glued, c.glued);
        EXPECT_EQ(entry->time, c.time);
    }
}

}  // namespace
}  // namespace trophy_test
