// Trophy progress: the log lines, merging over temporary app folders (the
// working folder moved into them), the platinum, the reset and the throttle.
#include <gtest/gtest.h>

#include "common/trophy/trophy_log_reader.h"
#include "launcher/ui/launcher_clock.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher_fixture/path_failures.h"
#include "temp_dir/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

namespace ks {
namespace {

namespace fs = std::filesystem;
using testing::TempWorkingDir;

LauncherUIDeps NoIntelHint() {
    LauncherUIDeps deps;
    deps.show_intel_hint = [] { return false; };
    return deps;
}

TEST(TrophyLog, LineTable) {
    struct Case {
        std::string line;
        bool read;
        int64_t id, time;
    };
    const Case cases[] = {
        {"5 1700000000", true, 5, 1700000000},
        {"  \t5", true, 5, 0},
        {"5 1700000000 trailing text", true, 5, 1700000000},
        {"-1 7", true, -1, 7},
        {"47 7\r", true, 47, 7},
        {"5 -3", true, 5, -3},
        {"5 99999999999999999999", true, 5, 0},
        {"99999999999999999999 1", false, 0, 0},
        {"abc 5", false, 0, 0},
        {"", false, 0, 0},
        {std::string("5\0 9", 4), false, 0, 0},
        {std::string("5 9\0", 4), false, 0, 0},
        {"x5 9", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto entry = trophy::ParseTrophyLogLine(c.line);
        ASSERT_EQ(entry.has_value(), c.read);
        if (!c.read) continue;
        EXPECT_EQ(entry->id, c.id);
        EXPECT_EQ(entry->time, c.time);
    }
}

// An app folder that is also the working folder.
struct TrophyApp {
    TempWorkingDir dir{"ks_trophy_app"};
    fs::path app() const { return dir.path(); }
    LauncherConfig config;
    TrophyProgress Scan() const { return ScanTrophyProgress(app(), config); }
};

// Lines that are no whole record (an id alone, a line holding zero bytes)
// are passed over, as the runtime passes them over, and the reading goes on.
TEST(TrophyProgressMerge, EarliestPositiveTimeRecordsOnlyAndIgnoredIds) {
    TrophyApp t;
    t.dir.Write("trophies/trophies.log",
                "5 1700000000\n5 1600000000\n5 0\n6\n47 1\n-1 2\nletters\n\n" + std::string("7 9\0", 4) +
                    "\n8 123");  // the last line has no line break
    const TrophyProgress p = t.Scan();
    EXPECT_TRUE(p.states[5].unlocked);
    EXPECT_EQ(p.states[5].timestamp, 1600000000);
    EXPECT_FALSE(p.states[6].unlocked);
    EXPECT_FALSE(p.states[7].unlocked);
    EXPECT_EQ(p.states[8].timestamp, 123);
    EXPECT_EQ(p.unlocked, 2);
    EXPECT_FALSE(p.states[0].unlocked);
}

TEST(TrophyProgressMerge, OneIdInTwoFilesAndARelativeUserFolder) {
    TrophyApp t;
    t.dir.Write("trophies/trophies.log", "3 200\n");
    t.dir.Write("user/trophies.log", "3 100\n");
    t.config.user_dir = "profile";
    t.dir.Write("profile/trophies.log", "4 50\n");
    const TrophyProgress p = t.Scan();
    EXPECT_EQ(p.states[3].timestamp, 100);
    EXPECT_EQ(p.states[4].timestamp, 50);
    EXPECT_EQ(p.unlocked, 2);
}

TEST(TrophyProgressMerge, PlatinumDerivedWithTheLatestTimeAndCounted) {
    TrophyApp t;
    std::string log;
    for (int id = 1; id < trophy::TOTAL_TROPHIES; ++id) log += std::to_string(id) + " " + std::to_string(1000 + id) + "\n";
    t.dir.Write("trophies/trophies.log", log);
    const TrophyProgress p = t.Scan();
    EXPECT_TRUE(p.states[0].unlocked);
    EXPECT_EQ(p.states[0].timestamp, 1046);
    EXPECT_EQ(p.unlocked, 47);
    EXPECT_EQ(p.platinum, 1);
    EXPECT_EQ(p.gold, 2);
    EXPECT_EQ(p.silver, 14);
    EXPECT_EQ(p.bronze, 30);
    // A written platinum line keeps its own time.
    t.dir.Write("trophies/trophies.log", log + "0 5\n");
    EXPECT_EQ(t.Scan().states[0].timestamp, 5);
}

TEST(TrophyProgressMerge, HugeAndHostileFilesAreSkippedLineByLine) {
    TrophyApp t;
    std::string log;
    for (int i = 0; i < 200000; ++i) log += "zz 1\n12 99999999999999999999999\n";
    log += std::string(3 << 20, 'x') + "\n9 77\n";
    t.dir.Write("trophies/trophies.log", log);
    const TrophyProgress p = t.Scan();
    EXPECT_EQ(p.unlocked, 1);
    EXPECT_FALSE(p.states[12].unlocked) << "a time past 64 bits is no whole record";
    EXPECT_EQ(p.states[9].timestamp, 77);
}

// Logs laid out as other tools leave them, scanned by the launcher: the ids
// the runtime's reader finds in them too (its own rows in
// runtime_trophy_tests), with the earliest time of a repeated record.
struct UnusualLog {
    const char* what;
    std::string bytes;
    std::vector<std::pair<int, int64_t>> records;  // id and time, as the progress shows them
    bool link = false;  // the log is a link to elsewhere/real.log
};

void ExpectScanned(const UnusualLog& c) {
    SCOPED_TRACE(c.what);
    TrophyApp t;
    if (c.link) {
        t.dir.Write("elsewhere/real.log", c.bytes);
        fs::create_directories(t.app() / "trophies");
        fs::create_symlink(fs::path("..") / "elsewhere" / "real.log", t.app() / "trophies" / "trophies.log");
    } else {
        t.dir.Write("trophies/trophies.log", c.bytes);
    }
    const TrophyProgress p = t.Scan();
    std::vector<std::pair<int, int64_t>> seen;
    for (int id = 0; id < trophy::TOTAL_TROPHIES; ++id)
        if (p.states[static_cast<size_t>(id)].unlocked) seen.emplace_back(id, p.states[static_cast<size_t>(id)].timestamp);
    EXPECT_EQ(seen, c.records);
}

TEST(TrophyProgressMerge, LogsAsOtherToolsLeaveThem) {
    const UnusualLog cases[] = {
        {"line ends of two bytes", "3 100\r\n4 101\r\n", {{3, 100}, {4, 101}}},
        {"line ends of two bytes, the last cut after its first", "3 100\r\n4 101\r", {{3, 100}, {4, 101}}},
        {"a very long line between records", "3 100\n" + std::string(100000, 'x') + "\n4 101\n", {{3, 100}, {4, 101}}},
        {"a very long last line without its end", "3 100\n" + std::string(100000, 'x'), {{3, 100}}},
        {"records followed by blanks", "3 100   \n4 101 \t \n", {{3, 100}, {4, 101}}},
        {"a record led by blanks", " \t 3 100\n", {{3, 100}}},
        {"blank lines of a lone carriage return", "3 100\n\r\n\r\n4 101\n", {{3, 100}, {4, 101}}},
        {"repeated records", "3 100\n3 50\n7 60\n7 60\n", {{3, 50}, {7, 60}}},
        {"a NUL-filled tail longer than one read", "3 100\n" + std::string(70000, '\0'), {{3, 100}}},
        {"a record across the reader's read boundary", std::string(65530, 'y') + "\n4 101\n", {{4, 101}}},
        {"a link to a log elsewhere", "3 100\n4 101\n", {{3, 100}, {4, 101}}, true},
    };
    for (const UnusualLog& c : cases) ExpectScanned(c);
}

// A byte-order mark before the first record (as an editor may save the log)
// is passed over, here as in the runtime; alone it holds nothing; anywhere
// else its line is no record, passed over.
TEST(TrophyProgressMerge, AByteOrderMarkBeforeTheFirstRecordKeepsIt) {
    const std::string mark = "\xEF\xBB\xBF";
    const UnusualLog cases[] = {
        {"a byte-order mark", mark + "3 100\n4 101\n", {{3, 100}, {4, 101}}},
        {"a byte-order mark alone", mark, {}},
        {"a byte-order mark in the middle", "3 100\n" + mark + "4 101\n5 102\n", {{3, 100}, {5, 102}}},
        {"a byte-order mark, then the runtime's appends", mark + "\n7 60\n", {{7, 60}}},
    };
    for (const UnusualLog& c : cases) ExpectScanned(c);
}

// A log that is there, or may be, but cannot be read is not counted as
// holding nothing without a word: the progress names it and why, the
// window shows it and the console says it once; the logs that read count.
TEST(TrophyProgressMerge, ALogThatCannotBeReadIsNamedNotCountedAsEmpty) {
    enum Kind { kReadable, kWriteOnly, kInputOutput, kLinkToNothing, kFolder };
    const struct {
        const char* name;
        Kind kind;
        const char* why;  // "" when nothing is said
    } cases[] = {
        {"a log that reads", kReadable, ""},
        {"a log the user may write but not read", kWriteOnly, "permission denied"},
        {"a log whose reads give input/output errors", kInputOutput, "input/output error"},
        {"a link that leads to nothing", kLinkToNothing, "the link "},
        {"a folder in the log's place", kFolder, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrophyApp t;
        const fs::path log = t.app() / "trophies/trophies.log";
        t.dir.Write("user/trophies.log", "4 50\n");
        if (c.kind == kLinkToNothing) {
            fs::create_directories(log.parent_path());
            fs::create_symlink(t.app() / "share/trophies.log", log);
        } else if (c.kind == kFolder) {
            fs::create_directories(log);
        } else {
            t.dir.Write("trophies/trophies.log", "3 200\n");
        }
        std::optional<testing::PathFailure> failure;
        std::optional<testing::PlainUserFiles> plain;
        if (c.kind == kInputOutput) failure.emplace(log, EIO);
        if (c.kind == kWriteOnly) {
            testing::OpenToPlainUser(t.app());
            testing::MakeWriteOnlyToPlainUser(log);
            plain.emplace();
            if (!plain->Reaches(t.app())) GTEST_SKIP() << plain->Why();
        }
        const TrophyProgress p = t.Scan();
        EXPECT_EQ(p.unlocked, c.kind == kReadable ? 2 : 1);
        EXPECT_TRUE(p.states[4].unlocked) << "the log that reads counts";
        if (*c.why == '\0') {
            EXPECT_TRUE(p.unreadable.empty());
        } else {
            EXPECT_EQ(p.unreadable.size(), 1u);
            for (const std::string& n : p.unreadable) {
                EXPECT_EQ(n.rfind("The trophy log " + log.string() + " cannot be read (" + c.why, 0), 0u) << n;
                EXPECT_TRUE(n.ends_with("); the trophies it holds are not counted.")) << n;
            }
        }
        // The window: in its notices, and said once in the console over
        // scans that find the same.
        LauncherUI ui(t.app(), NoIntelHint());
        ui.CheckTrophiesRefresh(true);
        ui.CheckTrophiesRefresh(true);
        std::vector<std::string> notices = ui.FileNotices();
        EXPECT_EQ(notices, p.unreadable);
        for (const std::string& n : p.unreadable) {
            const std::vector<std::string> logs = ui.GetLogs();
            EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                                    [&](const std::string& l) { return l.ends_with("[Launcher Warning] " + n); }),
                      1);
        }
        plain.reset();
        failure.reset();
        ::chmod(log.c_str(), 0644);
    }
}

TEST(TrophyProgressPlaces, PrimaryPathOrder) {
    TrophyApp t;
    t.config.user_dir = "u";
    t.config.game_path = "games/CUSA55501";
    const fs::path app = t.app();
    // Made from last to first: each new file becomes the primary one.
    const std::vector<std::pair<std::string, fs::path>> order = {
        {"user/trophies.log", app / "user/trophies.log"},
        {"games/trophies/trophies.log", app / "games/CUSA55501/../trophies/trophies.log"},
        {"games/CUSA55501/trophies/trophies.log", app / "games/CUSA55501/trophies/trophies.log"},
        {"u/trophies.log", app / "u/trophies.log"},
        {"u/trophies/trophies.log", app / "u/trophies/trophies.log"},
    };
    EXPECT_EQ(TrophyLogPlaces::Primary(app, t.config), app / "trophies/trophies.log");  // none exists
    for (const auto& [file, primary] : order) {
        t.dir.Write(file, "1 1\n");
        EXPECT_EQ(fs::weakly_canonical(TrophyLogPlaces::Primary(app, t.config)), fs::weakly_canonical(primary));
    }
    // The working folder's log comes next; the app folder's own is first.
    t.dir.Write("trophies/trophies.log", "1 1\n");
    EXPECT_EQ(TrophyLogPlaces::Primary(app, t.config), app / "trophies/trophies.log");
    TempWorkingDir elsewhere("ks_trophy_cwd");
    elsewhere.Write("trophies/trophies.log", "1 1\n");
    fs::remove(app / "trophies/trophies.log");
    EXPECT_EQ(TrophyLogPlaces::Primary(app, t.config), fs::path("trophies/trophies.log"));
}

TEST(TrophyProgressReset, DeletesExactlyItsTargetsAndLogs) {
    TrophyApp t;
    t.config.user_dir = "u";
    const std::vector<std::string> targets = {
        "trophies/trophies.log", "user/trophies.log", "trophies.log", "u/trophies/trophies.log",
        "u/trophies.log", "game/CUSA55501/trophies/trophies.log", "game/trophies/trophies.log"};
    const std::vector<std::string> kept = {"trophies/icons/TROP000.PNG", "user/other.log",
                                           "game/CUSA55501/trophies/icons/TROP001.PNG", "u/trophies/keep.txt"};
    for (const std::string& f : targets) t.dir.Write(f, "1 1\n");
    for (const std::string& f : kept) t.dir.Write(f, "k");
    t.config.SaveToFile(t.app() / "kestrane_config.json");
    LauncherUI ui(t.app(), NoIntelHint());
    EXPECT_EQ(ui.Trophies().unlocked, 1);
    ui.ResetTrophyProgress();
    for (const std::string& f : targets) EXPECT_FALSE(fs::exists(t.app() / f)) << f;
    for (const std::string& f : kept) EXPECT_TRUE(fs::exists(t.app() / f)) << f;
    EXPECT_TRUE(fs::is_directory(t.app() / "trophies"));
    EXPECT_EQ(ui.Trophies().unlocked, 0);
    EXPECT_EQ(ui.GetLogs().back().substr(11), "[Trophies] All unlocked trophy progress has been deleted.");
}

// A log the user may not remove keeps its progress, and the reset says so
// instead of claiming everything was deleted; the logs it could remove go.
TEST(TrophyProgressReset, ALogThatCannotBeRemovedIsNamedAndTheResetIsNotCalledComplete) {
    TrophyApp t;
    t.config.user_dir = "u";
    t.dir.Write("trophies/trophies.log", "1 1\n");
    t.dir.Write("u/trophies.log", "2 1\n");
    t.config.SaveToFile(t.app() / "kestrane_config.json");
    testing::OpenToPlainUser(t.app());
    ASSERT_EQ(::chmod((t.app() / "trophies").c_str(), 0777), 0);
    ASSERT_EQ(::chmod((t.app() / "u").c_str(), 0755), 0);  // nobody may remove what is in it
    LauncherUI ui(t.app(), NoIntelHint());
    EXPECT_EQ(ui.Trophies().unlocked, 2);
    {
        testing::PlainUserFiles plain;
        if (!plain.Reaches(t.app())) GTEST_SKIP() << plain.Why();
        ui.ResetTrophyProgress();
    }
    EXPECT_FALSE(fs::exists(t.app() / "trophies/trophies.log"));
    EXPECT_TRUE(fs::exists(t.app() / "u/trophies.log"));
    EXPECT_EQ(ui.Trophies().unlocked, 1);
    const std::vector<std::string>& logs = ui.GetLogs();
    ASSERT_GE(logs.size(), 2u);
    EXPECT_EQ(logs[logs.size() - 2].substr(11), "[Trophies] Could not delete '" + (t.app() / "u/trophies.log").string() +
                                                    "' (permission denied); the progress it holds is kept.");
    EXPECT_EQ(logs.back().substr(11), "[Trophies] Trophy progress was not fully deleted: 1 log could not be removed.");
}

TEST(TrophyProgressRefresh, TwoChecksWithinASecondScanOnceAndForceAlwaysScans) {
    TrophyApp t;
    FakeLauncherClock clock;
    LauncherUI ui(t.app(), NoIntelHint());
    ui.CheckTrophiesRefresh(false);  // the first check scans
    t.dir.Write("trophies/trophies.log", "3 1\n");
    clock.Advance(std::chrono::milliseconds(999));
    ui.CheckTrophiesRefresh(false);
    EXPECT_EQ(ui.Trophies().unlocked, 0);
    clock.Advance(std::chrono::milliseconds(1));
    ui.CheckTrophiesRefresh(false);
    EXPECT_EQ(ui.Trophies().unlocked, 1);
    t.dir.Write("trophies/trophies.log", "3 1\n4 1\n");
    ui.CheckTrophiesRefresh(true);
    EXPECT_EQ(ui.Trophies().unlocked, 2);
}

}  // namespace
}  // namespace ks
