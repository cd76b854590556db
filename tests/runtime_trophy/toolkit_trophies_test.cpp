// Unlocks through the NP toolkit: the log, de-duplication, the platinum
// (also from an earlier run's log and the user folder's older log), bad ids,
// an unwritable log, and the register-set with its r14 and callback.
#include <sys/mman.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "common/trophy/trophy_log_reader.h"

#include "runtime/registry/gpu_entries.h"
#include "trophy_fixture.h"

namespace trophy_test {

std::vector<uint32_t> popups;

namespace {
// The GPU library's pop-up entry, recording.
const bool installed = [] {
    dovo4::runtime::GpuEntries entries;
    entries.trophy_unlock = [](uint32_t trophy_id) { popups.push_back(trophy_id); };
    dovo4::runtime::install_gpu_entries(entries);
    return true;
}();
}  // namespace

}  // namespace trophy_test

extern "C" int32_t call_with_r14(void* function, const void* request, int32_t async, uint64_t r14);

namespace trophy_test {
namespace {

using ::testing::HasSubstr;

// An unlock request: the trophy id at offset 48.
struct Request {
    uint8_t bytes[64] = {};
    explicit Request(int32_t id) { std::memcpy(bytes + 48, &id, 4); }
};

std::string unlock(int32_t id) {
    const Request request(id);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(dovo4_toolkit_trophy_unlock(request.bytes, 0), 0);
    return ::testing::internal::GetCapturedStdout();
}

using ToolkitUnlocks = TrophyTest;

TEST_F(ToolkitUnlocks, EachTrophyOnceThenThePlatinum) {
    const std::string first = unlock(5);
    EXPECT_THAT(first, HasSubstr("Runtime: trophy_id from req (+0x30) = 5\n"));
    EXPECT_THAT(first, HasSubstr("Runtime: trophy 5 unlocked\n"));
    EXPECT_EQ(unlock(5).find("unlocked\n"), std::string::npos) << "a second unlock is ignored";
    EXPECT_EQ(log_lines("trophies/trophies.log"),
              (std::vector<std::pair<int, long long>>{{5, 1700000000}}));

    for (int id = 1; id <= 46; ++id) unlock(id);
    std::vector<int> expected;
    for (int id = 1; id <= 46; ++id)
        if (id != 5) expected.push_back(id);
    expected.insert(expected.begin(), 5);
    expected.push_back(0);
    EXPECT_EQ(log_ids("trophies/trophies.log"), expected);
    EXPECT_EQ(popups, std::vector<uint32_t>(expected.begin(), expected.end()));
    EXPECT_EQ(unlock(46).find("Platinum"), std::string::npos) << "the platinum comes once";
}

TEST_F(ToolkitUnlocks, EarlierRunsCount) {
    struct Case {
        const char* what;
        const char* log;         // trophies/trophies.log before the run
        const char* user_log;    // user/trophies.log before the run
        std::vector<int> added;  // lines this run adds for an unlock of 46
    };
    std::string ids_1_to_45;
    for (int id = 1; id <= 45; ++id) ids_1_to_45 += std::to_string(id) + " 100\n";
    std::string ids_1_to_20, ids_21_to_45;
    for (int id = 1; id <= 20; ++id) ids_1_to_20 += std::to_string(id) + " 100\n";
    for (int id = 21; id <= 45; ++id) ids_21_to_45 += std::to_string(id) + " 100\n";
    const std::string garbage_in_middle = ids_1_to_20 + "oops\n" + ids_21_to_45;
    const std::string with_46 = ids_1_to_45 + "46 100\n";
    const Case cases[] = {
        {"1..45 in the log: the platinum follows 46", ids_1_to_45.c_str(), nullptr, {46, 0}},
        {"split over both logs", ids_1_to_20.c_str(), ids_21_to_45.c_str(), {46, 0}},
        {"garbage is passed over", garbage_in_middle.c_str(), nullptr, {46, 0}},
        {"ids outside 0..46 are skipped", "99 1\n-3 1\n47 1\n", nullptr, {46}},
        {"46 already unlocked", with_46.c_str(), nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        std::filesystem::remove_all("trophies");
        std::filesystem::remove_all("user");
        if (c.log) folder_.Write("trophies/trophies.log", c.log);
        if (c.user_log) folder_.Write("user/trophies.log", c.user_log);
        const size_t before = log_ids("trophies/trophies.log").size();
        unlock(46);
        const std::vector<int> ids = log_ids("trophies/trophies.log");
        EXPECT_EQ(std::vector<int>(ids.begin() + static_cast<long>(before), ids.end()), c.added);
    }
}

// A log whose last line is no whole record (a NUL-filled tail, text, a
// record cut short) followed by three runs of the game: each unlocks 7 and
// 9 again and one trophy of its own. Each unlock pops once, in the run that
// first makes it, and is read back in every later run by the runtime's
// reader and by the launcher's (the one shared reader).
TEST_F(ToolkitUnlocks, UnlocksAfterALineThatIsNoRecordHoldOverThreeRuns) {
    struct Case {
        const char* what;
        std::string before;
    };
    const Case cases[] = {
        {"a NUL-filled tail", "3 100\n" + std::string(13, '\0')},
        {"a record running into zero bytes", "3 100\n5 17" + std::string(8, '\0')},
        {"a garbage line", "3 100\noops"},
        {"a garbage line, ended", "3 100\nthis is no record\n"},
        {"a record cut after its id", "3 100\n5 "},
        {"a record cut inside its id", "3 100\n4"},
    };
    const std::string log = "trophies/trophies.log";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all("trophies");
        folder_.Write(log, c.before);
        std::vector<uint32_t> expected_popups;
        for (int run = 1; run <= 3; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            SetUp();  // a new process: nothing loaded, no pop-up seen
            const int own = 20 + run;
            for (const int id : {7, 9, own}) unlock(id);
            expected_popups = run == 1 ? std::vector<uint32_t>{7, 9, 21} : std::vector<uint32_t>{uint32_t(own)};
            EXPECT_EQ(popups, expected_popups) << "only this run's new trophies pop";
            // The old bytes stay, ended by one line break; every record after.
            std::string records;
            for (const int id : {7, 9, 21}) records += std::to_string(id) + " 1700000000\n";
            for (int earlier = 2; earlier <= run; ++earlier) records += std::to_string(20 + earlier) + " 1700000000\n";
            std::string kept = c.before;
            if (kept.back() != '\n') kept += '\n';
            std::ifstream in(log, std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            EXPECT_EQ(bytes, kept + records);
            // Both readers: 3, and every unlock so far.
            std::vector<int> ids{3, 7, 9};
            for (int earlier = 1; earlier <= run; ++earlier) ids.push_back(20 + earlier);
            bool unlocked[ks::trophy::TOTAL_TROPHIES] = {};
            EXPECT_TRUE(dovo4::runtime::trophy::read_trophy_log(log, unlocked));
            std::vector<int> runtime_ids;
            for (int id = 0; id < ks::trophy::TOTAL_TROPHIES; ++id)
                if (unlocked[id]) runtime_ids.push_back(id);
            EXPECT_EQ(runtime_ids, ids);
            std::vector<int> launcher_ids;
            EXPECT_TRUE(ks::trophy::ReadTrophyLogEntries(
                log, [&](const ks::trophy::TrophyLogEntry& e) { launcher_ids.push_back(static_cast<int>(e.id)); }));
            std::sort(launcher_ids.begin(), launcher_ids.end());
            EXPECT_EQ(launcher_ids, ids);
        }
    }
}

// Logs damaged or laid out in ways a hand edit, another system or the file
// system leaves them, then three runs, as above: an unlock pops only when no
// record of it was there, each run's records are read back by the runtime's
// reader and the launcher's, which agree, and the old bytes stay as they
// were (a link stays a link).
struct UnusualLog {
    const char* what;
    std::string before;
    std::vector<int> ids;            // the records in the old bytes
    const char* link = nullptr;      // the log is a link to this file
};

class UnusualLogs : public TrophyTest {
protected:
    void HoldOverThreeRuns(const UnusualLog& c) {
        SCOPED_TRACE(c.what);
        const std::string log = "trophies/trophies.log";
        std::filesystem::remove_all("trophies");
        std::filesystem::remove_all("elsewhere");
        std::string file = log;
        if (c.link) {
            std::filesystem::create_directories("trophies");
            std::filesystem::create_directories("elsewhere");
            std::filesystem::create_symlink(std::filesystem::path("..") / c.link, log);
            file = c.link;
            if (!c.before.empty()) folder_.Write(file, c.before);
        } else {
            folder_.Write(log, c.before);
        }
        std::vector<int> ids = c.ids;
        for (int run = 1; run <= 3; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            SetUp();
            const int own = 20 + run;
            std::vector<uint32_t> expected_popups;
            for (const int id : {7, 9, own}) {
                if (std::find(ids.begin(), ids.end(), id) == ids.end()) {
                    expected_popups.push_back(static_cast<uint32_t>(id));
                    ids.push_back(id);
                }
            }
            for (const int id : {7, 9, own}) unlock(id);
            EXPECT_EQ(popups, expected_popups) << "only trophies without a record pop";
            std::sort(ids.begin(), ids.end());
            ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
            std::ifstream in(file, std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            EXPECT_EQ(bytes.substr(0, c.before.size()), c.before) << "the old bytes stay";
            if (c.link) EXPECT_TRUE(std::filesystem::is_symlink(log)) << "the link stays a link";
            bool unlocked[ks::trophy::TOTAL_TROPHIES] = {};
            EXPECT_TRUE(dovo4::runtime::trophy::read_trophy_log(log, unlocked));
            std::vector<int> runtime_ids;
            for (int id = 0; id < ks::trophy::TOTAL_TROPHIES; ++id)
                if (unlocked[id]) runtime_ids.push_back(id);
            EXPECT_EQ(runtime_ids, ids) << "the runtime's reader";
            std::vector<int> launcher_ids;
            EXPECT_TRUE(ks::trophy::ReadTrophyLogEntries(
                log, [&](const ks::trophy::TrophyLogEntry& e) {
                    // The launcher shows only ids of the title's trophies.
                    if (e.id >= 0 && e.id < ks::trophy::TOTAL_TROPHIES) launcher_ids.push_back(static_cast<int>(e.id));
                }));
            std::sort(launcher_ids.begin(), launcher_ids.end());
            launcher_ids.erase(std::unique(launcher_ids.begin(), launcher_ids.end()), launcher_ids.end());
            EXPECT_EQ(launcher_ids, ids) << "the launcher's reader";
        }
        std::filesystem::remove_all("elsewhere");
    }
};

// Line ends of two bytes (also the last one cut), lines far longer than any
// record (between records and as the last line), records followed or led by
// blanks, blank lines of a lone carriage return, repeated records, a
// NUL-filled tail longer than one read of the reader, a record across the
// reader's read boundary, and a log that is a link (to a file elsewhere, or
// to nothing yet).
TEST_F(UnusualLogs, HoldTheirRecordsOverThreeRuns) {
    const std::string long_line(100000, 'x');
    const UnusualLog cases[] = {
        {"line ends of two bytes", "3 100\r\n4 101\r\n", {3, 4}},
        {"line ends of two bytes, the last cut after its first", "3 100\r\n4 101\r", {3, 4}},
        {"a very long line between records", "3 100\n" + long_line + "\n4 101\n", {3, 4}},
        {"a very long last line without its end", "3 100\n" + long_line, {3}},
        {"records followed by blanks", "3 100   \n4 101 \t \n", {3, 4}},
        {"a record led by blanks", " \t 3 100\n", {3}},
        {"blank lines of a lone carriage return", "3 100\n\r\n\r\n4 101\n", {3, 4}},
        {"repeated records, also of a trophy unlocked now", "3 100\n3 50\n7 60\n7 60\n", {3, 7}},
        {"a NUL-filled tail longer than one read", "3 100\n" + std::string(70000, '\0'), {3}},
        {"a record across the reader's read boundary", std::string(65530, 'y') + "\n4 101\n", {4}},
        {"a link to a log elsewhere", "3 100\n", {3}, "elsewhere/real.log"},
        {"a link to a log not there yet", "", {}, "elsewhere/not_yet.log"},
    };
    for (const UnusualLog& c : cases) HoldOverThreeRuns(c);
}

// A UTF-8 byte-order mark (what an editor may put before the first line) at
// the very start of the log is passed over by both readers, so the record
// after it counts; alone, it holds no record; anywhere else it makes its
// line no record, passed over like any other, and the records around it
// count. The runtime never writes one.
TEST_F(UnusualLogs, AByteOrderMarkBeforeTheFirstRecordKeepsIt) {
    const std::string mark = "\xEF\xBB\xBF";
    const UnusualLog cases[] = {
        {"a byte-order mark before the first record", mark + "3 100\n4 101\n", {3, 4}},
        {"a byte-order mark before a record without its line break", mark + "3 100", {3}},
        {"a byte-order mark alone", mark, {}},
        {"a byte-order mark and a line break", mark + "\n", {}},
        {"a byte-order mark in the middle", "3 100\n" + mark + "4 101\n5 102\n", {3, 5}},
        {"two byte-order marks at the start", mark + mark + "3 100\n4 101\n", {4}},
        {"the mark's first two bytes only", "\xEF\xBB" "3 100\n4 101\n", {4}},
    };
    for (const UnusualLog& c : cases) HoldOverThreeRuns(c);
}

// Records whose numbers are not plain decimal ids (a minus sign, a hex
// prefix, an id past 32 bits that would wrap onto a real one, an id with a
// NUL in it, a time that is not a number) and a log saved by an editor as
// UTF-16: no record of the title's trophies, passed over, and the unlocks
// after them are read back by both readers. A plus sign is part of a signed
// id. Lines ended by a lone carriage return (an old system's line end) are
// one line, whose first record counts without its time (a glued line) and
// whose later records are lost.
TEST_F(UnusualLogs, OddNumbersAndEncodingsAreNoRecords) {
    const std::string utf16 = std::string("\xFF\xFE" "3\0 \0" "1\0" "0\0" "0\0" "\n\0", 14);
    const UnusualLog cases[] = {
        {"an id with a plus sign", "+3 100\n4 101\n", {3, 4}},
        {"an id with a minus sign", "-3 100\n4 101\n", {4}},
        {"an id in hex", "0x3 100\n4 101\n", {4}},
        {"an id past 32 bits that wraps onto 3", "4294967299 100\n4 101\n", {4}},
        {"an id past 64 bits", "18446744073709551619 100\n4 101\n", {4}},
        {"an id with a NUL in it", std::string("3\0 100\n4 101\n", 13), {4}},
        {"a time that is not a number", "3 abc\n4 101\n", {4}},
        {"a log saved as UTF-16", utf16, {}},
        {"lines ended by a lone carriage return", "3 100\r4 101\r", {3}},
    };
    for (const UnusualLog& c : cases) HoldOverThreeRuns(c);
}

TEST_F(ToolkitUnlocks, BadIdsChangeNothing) {
    for (int32_t id : {0, 47, -1, 1000}) {
        const std::string out = unlock(id);
        EXPECT_THAT(out, HasSubstr("Runtime: WARNING - unexpected trophy_id " + std::to_string(id) + "\n"));
    }
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(dovo4_toolkit_trophy_unlock(nullptr, 1), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Runtime: dovo4_toolkit_trophy_unlock called (req=(nil), async=1)\n");
    EXPECT_FALSE(std::filesystem::exists("trophies/trophies.log"));
    EXPECT_TRUE(popups.empty());
}

TEST_F(ToolkitUnlocks, LogFolderFallbacks) {
    folder_.Write("trophies", "a file where the folder would be");
    unlock(3);
    EXPECT_EQ(log_ids("user/trophies/trophies.log"), std::vector<int>{3});

    SetUp();
    std::filesystem::remove_all("user");
    folder_.Write("user/trophies", "a file too");
    unlock(4);
    EXPECT_EQ(log_ids("user/trophies.log"), std::vector<int>{4});
}

TEST_F(ToolkitUnlocks, AnUnwritableLogIsReportedAndTheUnlockStillShows) {
    folder_.Write("trophies", "file");
    folder_.Write("user/trophies", "file");
    folder_.MakeFolder("user/trophies.log");  // a folder in the log's place
    ::testing::internal::CaptureStderr();
    const std::string out = unlock(7);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("Runtime: WARNING - cannot write trophy log user/trophies.log\n"));
    EXPECT_THAT(out, HasSubstr("Runtime: trophy 7 unlocked\n"));
    EXPECT_EQ(popups, std::vector<uint32_t>{7});
}

// --- register-set and the event callback -------------------------------------------------

std::vector<std::vector<uint8_t>> events;
void record_event(const void* event) {
    const auto* bytes = static_cast<const uint8_t*>(event);
    events.emplace_back(bytes, bytes + 80);
}

using ToolkitRegisterSet = TrophyTest;

TEST_F(ToolkitRegisterSet, CallbackFromParametersAndInit) {
    events.clear();
    uint8_t parameters[256];
    std::memset(parameters, 0xCC, sizeof parameters);
    ::testing::internal::CaptureStdout();
    dovo4_toolkit_parameters_ctor(parameters, reinterpret_cast<void*>(&record_event));
    void* stored;
    std::memcpy(&stored, parameters, 8);
    EXPECT_EQ(stored, reinterpret_cast<void*>(&record_event));
    EXPECT_EQ(std::vector<uint8_t>(parameters + 8, parameters + 256), std::vector<uint8_t>(248, 0));

    uint8_t no_callback[256] = {};
    EXPECT_EQ(dovo4_toolkit_init(no_callback, 0), 0) << "a null callback keeps the recorded one";
    EXPECT_EQ(call_with_r14(reinterpret_cast<void*>(&dovo4_toolkit_trophy_register_set), nullptr, 1, 0), 0);
    const std::string out = ::testing::internal::GetCapturedStdout();

    ASSERT_EQ(events.size(), 1u);
    std::vector<uint8_t> expected(80, 0);
    expected[0] = 12;
    expected[4] = 172;
    expected[8] = 1;
    EXPECT_EQ(events[0], expected);
    EXPECT_THAT(out, HasSubstr("Runtime: Dispatched trophyRegisterSet success event (172) to callback"));
}

TEST_F(ToolkitRegisterSet, ManagerFlagsOnlyInWritableMemory) {
    alignas(64) uint8_t manager[64] = {};
    const long page = sysconf(_SC_PAGESIZE);
    void* mapped = mmap(nullptr, static_cast<size_t>(2 * page), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* pages = static_cast<uint8_t*>(mapped);
    mprotect(pages + page, static_cast<size_t>(page), PROT_READ);  // second page read-only
    void* unmapped = mmap(nullptr, static_cast<size_t>(page), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    munmap(unmapped, static_cast<size_t>(page));

    struct Case {
        const char* what;
        uint64_t r14;
        bool poked;
        const char* line;
    };
    const Case cases[] = {
        {"object in writable memory", reinterpret_cast<uint64_t>(manager), true,
         "Runtime: TrophyManager flags poked via r14="},
        {"unmapped", reinterpret_cast<uint64_t>(unmapped), false, "is not writable memory"},
        {"flags straddle into a read-only page", reinterpret_cast<uint64_t>(pages + page - 0x19),
         false, "is not writable memory"},
        {"small value", 0x10000, false, nullptr},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(call_with_r14(reinterpret_cast<void*>(&dovo4_toolkit_trophy_register_set), nullptr, 0, c.r14), 0);
        const std::string out = ::testing::internal::GetCapturedStdout();
        if (c.line) EXPECT_THAT(out, HasSubstr(c.line)) << c.what;
        else EXPECT_THAT(out, ::testing::Not(HasSubstr("TrophyManager"))) << c.what;
        if (c.poked) {
            EXPECT_EQ(manager[0x18], 1);
            EXPECT_EQ(manager[0x1A], 1);
            EXPECT_EQ(manager[0x19], 0);
        }
    }
    EXPECT_EQ(pages[page - 0x19 + 0x18], 0) << "nothing written before the check failed";
    munmap(mapped, static_cast<size_t>(2 * page));
}

}  // namespace
}  // namespace trophy_test
