// The lost-data title end to end, with the GPU library started (as the game
// runs) and with --cpu-only: calls whose input is cut short, named like
// something else, or taken away by another thread mid-call, answered without
// lost or glued data, partial counts, leaks or crashes (guest/lost_data_main.c
// checks each call's answer and exits 0 when all are right, else with
// (check << 8) | 1; it calls only imports the served game makes). Here: a
// trophy log whose last line is no whole record (no line break, cut short,
// glued, a NUL-filled tail, text) takes the title's unlocks on lines of
// their own over three runs, and each run reads every record back and adds
// only its new trophy; save "A" beside system folder names; write, pwrite,
// read, pread, fstat, stat and a directory listing with a buffer whose last
// page is read-only, unmapped, or unmapped and mapped again by another
// thread; the game's map and allocate calls with their result slot in that
// page.
#include "run_program.h"
#include "temp_dir/temp_dir.h"
#include "xvfb/xvfb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

#include "common/trophy/trophy_log_reader.h"

namespace ks::testing {
namespace {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The check the title's exit value names, or "none".
std::string failed_check(const std::string& out) {
    std::smatch match;
    if (!std::regex_search(out, match, std::regex(R"(guest requested exit\((-?\d+)\))"))) return "none reported";
    return std::to_string(std::stol(match[1]) >> 8);
}

int count_of(const std::string& text, const std::string& what) {
    int count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
    return count;
}

class LostDataTitle : public ::testing::TestWithParam<bool> {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir("ks_lost_data_title");
        const auto game = dir_->path() / "game";
        prepared_ =
            run_program({KS_DUMP_TOOL, "--lost-data", game.string()}, dir_->path(), dir_->path()).exit_code == 0 &&
            run_program({KS_PREPARE_TOOL, game.string(), out().string()}, dir_->path(), dir_->path()).exit_code ==
                0;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (GetParam()) {
            if (!ks::test::StartPrivateXvfb()) GTEST_SKIP() << "Xvfb cannot be started";
        } else {
            unsetenv("DISPLAY");
        }
        ASSERT_TRUE(prepared_) << "the lost-data title could not be made and prepared";
    }
    static std::filesystem::path out() { return dir_->path() / "out"; }

    // Runs the title's row; the run must end by itself with exit code 0 and
    // without a crash report, and prints its counts.
    ProgramRun Run(const char* row) {
        std::ofstream(dir_->path() / "game" / "row.txt", std::ios::trunc) << row << '\n';
        std::filesystem::remove(out() / "dovo4_crash.log");
        setenv("KS_AUDIO", "none", 1);
        std::vector<std::string> probe = {KS_PROBE_TOOL, "gamecore.so", "--app0", "../game"};
        if (!GetParam()) probe.push_back("--cpu-only");
        const ProgramRun run = run_program(probe, out(), dir_->path(), 300);
        unsetenv("KS_AUDIO");
        EXPECT_EQ(run.signal, 0) << row << "\n" << run.out << run.err;
        EXPECT_EQ(run.exit_code, 0) << row << ": first failed check " << failed_check(run.out) << "\n"
                                    << run.out << run.err;
        EXPECT_FALSE(std::filesystem::exists(out() / "dovo4_crash.log")) << row << "\n" << run.err;
        EXPECT_EQ(count_of(run.err, "Fault:"), 0) << run.err;
        for (const std::string& line : text_lines(run.out))
            if (line.rfind("lost-data title: ", 0) == 0) std::printf("    %s\n", line.c_str() + 17);
        return run;
    }

    // A log holding records of 3 and 7 as another tool left it (the log
    // itself, or elsewhere/real.log behind a link), then three runs.
    struct OtherToolLog {
        const char* what;
        std::string before;
        bool link = false;
    };
    void HoldOverThreeRuns(const OtherToolLog& c);

    static inline TempDir* dir_ = nullptr;
    static inline bool prepared_ = false;
};

// The log as the launcher reads it: "<id> <time>" per entry, the time "-"
// when the entry has none and "now" when it lies within the run.
std::vector<std::string> launcher_view(const std::filesystem::path& log, int64_t from, int64_t to) {
    std::vector<std::string> seen;
    EXPECT_TRUE(trophy::ReadTrophyLogEntries(log.string(), [&](const trophy::TrophyLogEntry& e) {
        const std::string time = !e.has_time                      ? "-"
                                 : e.time >= from && e.time <= to ? "now"
                                                                  : std::to_string(e.time);
        seen.push_back(std::to_string(e.id) + " " + time);
    }));
    return seen;
}

void LostDataTitle::HoldOverThreeRuns(const OtherToolLog& c) {
    SCOPED_TRACE(c.what);
    const auto log = out() / "trophies" / "trophies.log";
    const auto elsewhere = out() / "elsewhere" / "real.log";
    std::filesystem::remove_all(out() / "trophies");
    std::filesystem::remove_all(out() / "elsewhere");
    std::filesystem::create_directories(log.parent_path());
    if (c.link) {
        std::filesystem::create_directories(elsewhere.parent_path());
        std::ofstream(elsewhere, std::ios::binary) << c.before;
        std::filesystem::create_symlink(std::filesystem::path("..") / "elsewhere" / "real.log", log);
    } else {
        std::ofstream(log, std::ios::binary) << c.before;
    }
    std::vector<std::string> seen = {"3 1700000003", "7 1700000007"};
    const int64_t from = std::time(nullptr);
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const int own = 20 + run;
        const ProgramRun started = Run(("trophy " + std::to_string(own)).c_str());
        const int64_t to = std::time(nullptr);
        const std::vector<int> popped = run == 1 ? std::vector<int>{9, own} : std::vector<int>{own};
        for (const int id : {7, 9, own}) {
            const bool pops = std::find(popped.begin(), popped.end(), id) != popped.end();
            EXPECT_EQ(count_of(started.out, "Runtime: trophy " + std::to_string(id) + " unlocked"), pops ? 1 : 0)
                << started.out;
        }
        const std::string after = read_file(log);
        EXPECT_EQ(after.substr(0, c.before.size()), c.before);
        if (c.link) EXPECT_TRUE(std::filesystem::is_symlink(log));
        for (const int id : popped) seen.push_back(std::to_string(id) + " now");
        EXPECT_EQ(launcher_view(log, from, to), seen);
    }
    std::filesystem::remove_all(out() / "elsewhere");
}

// A log whose last line is no whole record (cut short, glued by an older
// runtime, a NUL-filled tail a crash left, text), then three runs: each
// unlocks 7 and 9 again and one trophy of its own. Each unlock pops in the
// run that first makes it, never again: the runtime reads back every record
// after the damaged line, and so does the launcher's reader.
TEST_P(LostDataTitle, TrophyLogWithALineThatIsNoRecordOverThreeRuns) {
    struct Case {
        const char* what;
        std::optional<std::string> before;
        std::vector<std::string> seen;  // by the launcher before the new records
    };
    const Case cases[] = {
        {"no log yet", std::nullopt, {}},
        {"without its last line break", "5 1700000005", {"5 1700000005"}},
        {"a record cut after its id", "3 1700000003\n5 ", {"3 1700000003"}},
        {"a line an older runtime glued", "5 17000000057 1765951291\n", {"5 -"}},
        {"a NUL-filled tail", "3 1700000003\n" + std::string(13, '\0'), {"3 1700000003"}},
        {"a line that is no record", "3 1700000003\nthis is no record", {"3 1700000003"}},
        // A byte-order mark alone holds no record; in the middle it makes its
        // line none.
        {"a byte-order mark alone", "\xEF\xBB\xBF", {}},
        {"a byte-order mark in the middle", "3 1700000003\n\xEF\xBB\xBF" "5 1700000005\n", {"3 1700000003"}},
    };
    const auto log = out() / "trophies" / "trophies.log";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(out() / "trophies");
        if (c.before) {
            std::filesystem::create_directories(log.parent_path());
            std::ofstream(log, std::ios::binary) << *c.before;
        }
        // The old bytes stay as they were, ended by one line break.
        std::string kept = c.before.value_or("");
        if (!kept.empty() && kept.back() != '\n') kept += '\n';
        std::vector<std::string> seen = c.seen;
        const int64_t from = std::time(nullptr);
        for (int run = 1; run <= 3; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            const int own = 20 + run;
            const ProgramRun started = Run(("trophy " + std::to_string(own)).c_str());
            const int64_t to = std::time(nullptr);
            const std::vector<int> popped = run == 1 ? std::vector<int>{7, 9, own} : std::vector<int>{own};
            for (const int id : {7, 9, own}) {
                const bool pops = std::find(popped.begin(), popped.end(), id) != popped.end();
                EXPECT_EQ(count_of(started.out, "Runtime: trophy " + std::to_string(id) + " unlocked"), pops ? 1 : 0)
                    << started.out;
            }
            const std::string after = read_file(log);
            EXPECT_EQ(after.substr(0, kept.size()), kept);
            EXPECT_EQ(count_of(after.substr(kept.size()), "\n"), run + 2) << after;
            for (const int id : popped) seen.push_back(std::to_string(id) + " now");
            EXPECT_EQ(launcher_view(log, from, to), seen) << after;
        }
    }
}

// Logs laid out as other tools leave them, read by the runtime the game runs
// on and by the launcher's reader over three runs: line ends of two bytes, a
// very long line between records, and a log that is a link to a file
// elsewhere. The records in them count in every run (7 was there already, so
// only 9 and each run's own trophy pop), and the old bytes stay.
TEST_P(LostDataTitle, TrophyLogsAsOtherToolsLeaveThemOverThreeRuns) {
    const OtherToolLog cases[] = {
        {"line ends of two bytes", "3 1700000003\r\n7 1700000007\r\n"},
        {"a very long line between records", "3 1700000003\n" + std::string(100000, 'x') + "\n7 1700000007\n"},
        {"a link to a log elsewhere", "3 1700000003\n7 1700000007\n", true},
    };
    for (const OtherToolLog& c : cases) HoldOverThreeRuns(c);
}

// A byte-order mark before the first record (as an editor may save the log):
// passed over by both readers, so that record counts in every run.
TEST_P(LostDataTitle, TrophyLogWithAByteOrderMarkOverThreeRuns) {
    HoldOverThreeRuns({"a byte-order mark before the first record", "\xEF\xBB\xBF" "3 1700000003\n7 1700000007\n"});
}

TEST_P(LostDataTitle, SaveNamesOfSystemFolders) {
    std::filesystem::remove_all(out() / "user" / "savedata");
    Run("savename");
    // On disk: save A with its file and its system folder holding only its
    // own param.bin; nothing of a save "A.sce_sys", the neighbours deleted.
    std::vector<std::string> left;
    std::filesystem::path title;
    for (const auto& folder : std::filesystem::directory_iterator(out() / "user" / "savedata" / "1")) {
        title = folder.path();
        for (const auto& entry : std::filesystem::directory_iterator(title))
            left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"A", "A.sce_sys"}));
    EXPECT_EQ(read_file(title / "A" / "progress.bin"), std::string("A's progress", 13));
    std::vector<std::string> system;
    for (const auto& entry : std::filesystem::directory_iterator(title / "A.sce_sys"))
        system.push_back(entry.path().filename().string());
    EXPECT_EQ(system, std::vector<std::string>{"param.bin"});
    EXPECT_EQ(std::filesystem::file_size(title / "A.sce_sys" / "param.bin"), 1328u);
}

TEST_P(LostDataTitle, TransfersWithABufferThatFaults) { Run("transfer"); }

TEST_P(LostDataTitle, StatRecordsIntoAPageThatComesAndGoes) { Run("fstat"); }

// Writes from the game's thread block (%fs) and its stack (memory the game
// has outside its direct and flexible mappings), and from a buffer whose last
// page another thread makes inaccessible and accessible again meanwhile.
TEST_P(LostDataTitle, WritesFromTheThreadBlockTheStackAndAReprotectedBuffer) { Run("writesource"); }

TEST_P(LostDataTitle, MapResultsIntoAPageThatComesAndGoes) {
    const ProgramRun run = Run("mapresult");
    std::printf("    mappings taken back because their result could not be stored: %d\n",
                count_of(run.err, "taken back: its result cannot be stored"));
}

// A condition destroyed by the thread that woke its only waiter (a
// broadcast, then a signal) while it still holds the mutex the waiter needs
// to return: no thread is blocked on the condition, so the destroy answers 0.
TEST_P(LostDataTitle, AConditionDestroyedOnceItsWaiterWasWoken) {
    Run("conddestroy");
}

// The same, then the variable made a condition again while the woken
// waiter still waits for its mutex, and a second thread sleeping on the new
// condition: busy while it is queued, 0 once a signal woke it.
TEST_P(LostDataTitle, AConditionMadeAgainInTheVariableOfOneJustDestroyed) {
    Run("condagain");
}

// Once words run by four of the title's threads at once, twice, and words
// holding no state of a once (EINVAL, nothing run); reader-writer lock
// variables copied (the same lock), destroyed and garbage (EINVAL, twice).
TEST_P(LostDataTitle, OnceWordsAndLockVariablesFromTheirOtherSide) {
    Run("syncwords");
}

// A mutex of each type (and a reader-writer lock) locked by one of the
// title's threads that exits holding it, or lets it go first: the next
// thread made is not its holder (EBUSY, EPERM for its wait and unlock).
TEST_P(LostDataTitle, AHolderThreadThatExitsPassesItsLockToNoOtherThread) { Run("ownerexit"); }

INSTANTIATE_TEST_SUITE_P(Starts, LostDataTitle, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "WithGpu" : "CpuOnly");
                         });

} // namespace
} // namespace ks::testing
