#pragma once
// A working folder of its own with the log reading helpers, and the pop-ups
// the recording stand-in for the GPU library saw.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "runtime/trophy/toolkit_trophies.h"
#include "runtime/trophy/trophy_log.h"
#include "temp_dir/temp_dir.h"

namespace trophy_test {

extern std::vector<uint32_t> popups;

inline int64_t fixed_clock() { return 1700000000; }

// (id, time) pairs of a log file; a line that does not parse is kept as (-999, 0).
inline std::vector<std::pair<int, long long>> log_lines(const std::string& path) {
    std::vector<std::pair<int, long long>> lines;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        int id;
        long long when;
        if (fields >> id >> when) lines.push_back({id, when});
        else lines.push_back({-999, 0});
    }
    return lines;
}

inline std::vector<int> log_ids(const std::string& path) {
    std::vector<int> ids;
    for (const auto& [id, when] : log_lines(path)) ids.push_back(id);
    return ids;
}

class TrophyTest : public ::testing::Test {
protected:
    void SetUp() override {
        dovo4::runtime::trophy::reset_toolkit_trophies();
        dovo4::runtime::trophy::set_trophy_clock(&fixed_clock);
        popups.clear();
    }
    void TearDown() override {
        dovo4::runtime::trophy::reset_toolkit_trophies();
        dovo4::runtime::trophy::set_trophy_clock(nullptr);
    }
    ks::testing::TempWorkingDir folder_{"ks_trophy"};
};

}  // namespace trophy_test
