// The fault title end to end, with the GPU library started (never
// --cpu-only) and the validation layer on: one access a page's own
// protection forbids, per row, through the real fault dispatcher. The page
// is one the GPU side has watched (a flipped display buffer), mapped again
// over itself without access or read-only. Each row ends as the game's own
// error or its crash report, never a loop:
//   copy      the runtime's copies into the page (and out of it without
//             access) answer 0x8002000E; out of a read-only page works;
//   wait      WAIT_REG_MEM and MEM_SEMAPHORE on its words skip their packet
//             with one line each (no access) or read it (read-only; the
//             semaphore's store is left out with its warning), on the
//             graphics queue and a compute ring, and both go on to a fence;
//   indirect  an indirect buffer in it is abandoned (no access) or run;
//   recovery  (in pages of their own) an indirect buffer below the console's
//             range, in the page just below it, in a hole of it, straddling
//             a mapping's end, or in a page the game mapped without access:
//             its one line, word for word, the unreadable one only for the
//             last; and one on a thread's stack, run while the thread lives,
//             the unmapped line once it was joined, run again on the stack
//             of a second thread placed there;
//   dma       a DMA copy out of it (no access) or into it (read-only) is
//             skipped with one line, and the queues go on;
//   game      the title's own read or write ends in the crash report, exit 3.
// The page read-write (watched by the GPU side, every access the game's):
// each of those lands, and so does a store after the game set the page's
// protection again through a batch (reprotect), which a GPU copy then sees.
// A buffer the GPU wrote (a DMA copy out of the flipped display buffer), in
// every readbacks mode (KS_READBACKS 0, 1, 2): the runtime's calls that read
// it for the game (a file write and positioned write, a save file's write,
// a sound buffer's copy, a path it holds) pass on, byte by byte, what the
// game's own loads see; those that write into it (a file read and
// positioned read) land between the GPU's bytes, which stay, and a GPU
// copy sees the same; and a second thread keeping the GPU writing into the
// page while the calls run never makes one fail. Nor do 32 game threads
// storing at once into a page of the flipped display buffer that the GPU
// wrote, in bursts further apart than a second, while the runtime reads a
// file into the same page: every store and byte lands, no crash report.
// And every crash a game can have, with a flip on its way, on the main
// thread and on a second one: the crash report names it and its thread
// (exit 3), or the runtime stops with its line (a raised exception, 23).
// Every row's access must end within a second (bound here at 30 s for a
// loaded machine; the measured times are printed). The race and stores rows
// run for seconds by their own schedule (rounds, bursts 1.5 s apart, 32
// threads spinning for each burst): what they check is counted by the title,
// and their bound is the loaded machine's, several times their slowest
// loaded run (over 30 s at load 45 on 8 cores). The title's end is waited for
// with a bound past every row's.
#include "run_program.h"
#include "temp_dir/temp_dir.h"
#include "xvfb/xvfb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

namespace ks::testing {
namespace {

// The access of one row: ends within a second on an idle machine.
constexpr double kAccessLimitSeconds = 30;
// A row whose own schedule takes seconds: 9 s on 2 cores beside two busy
// loops, over 30 s at load 45.
constexpr double kScheduledRowLimitSeconds = 180;
// The title's whole run, its start with the GPU library included.
constexpr int kTitleLimitSeconds = 600;

struct Row {
    const char* target;
    const char* protection;
    int exit_code;
    // Standard error must hold each text exactly this many times.
    std::vector<std::pair<const char*, int>> lines;
    // The readbacks mode the runtime runs in (KS_READBACKS), when named.
    const char* readbacks = nullptr;
    // How long the row's access may take.
    double limit_seconds = kAccessLimitSeconds;
};

const Row kRows[] = {
    {"copy", "noaccess", 0, {}},
    {"copy", "readonly", 0, {}},
    {"wait",
     "noaccess",
     0,
     {{"which is unmapped or unreadable; wait skipped", 2}, {"which is unmapped or unreadable; packet skipped", 2}}},
    {"wait", "readonly", 0, {{"GPU write into GPU read-only memory", 2}, {"wait skipped", 0}}},
    {"indirect",
     "noaccess",
     0,
     {{"Liverpool: recovered from unreadable command buffer fault (base=0x", 1},
      {"recovered from unmapped", 0},
      {"is not readable; abandoned", 1}}},
    {"indirect", "readonly", 0, {{"abandoned", 0}}},
    // A draw buffer the draw engine cannot read: the line by what the
    // game's own mappings say, whatever the host holds there.
    {"recovery",
     "below",
     0,
     {{"Liverpool: recovered from unmapped command buffer fault (base=0x7f0000000)\n", 1},
      {"Liverpool: recovered from", 1}}},
    {"recovery",
     "hole",
     0,
     {{"Liverpool: recovered from unmapped command buffer fault (base=0xf000000000)\n", 1},
      {"Liverpool: recovered from", 1}}},
    {"recovery",
     "straddling",
     0,
     {{"Liverpool: recovered from unmapped command buffer fault (base=0xe000003fec)\n", 1},
      {"Liverpool: recovered from", 1}}},
    {"recovery",
     "basepage",
     0,
     {{"Liverpool: recovered from unmapped command buffer fault (base=0xfffffc000)\n", 1},
      {"Liverpool: recovered from", 1}}},
    // On a thread's stack: run while the thread lives, the unmapped line
    // once it was joined, run again on a second thread's stack.
    {"recovery",
     "stack",
     0,
     {{"Liverpool: recovered from unmapped command buffer fault (base=0x", 1},
      {"Liverpool: recovered from", 1}}},
    {"recovery",
     "unreadable",
     0,
     {{"Liverpool: recovered from unreadable command buffer fault (base=0xe000010000)\n", 1},
      {"Liverpool: recovered from", 1}}},
    {"dma", "noaccess", 0, {{"reads memory the game made inaccessible; skipped", 2}}},
    {"dma", "readonly", 0, {{"GPU write into GPU read-only memory", 2}}},
    {"game", "noaccess", 3, {{"Fault: read access to", 1}}},
    {"game", "readonly", 3, {{"Fault: write access to", 1}}},
    {"copy", "readwrite", 0, {}},
    {"wait", "readwrite", 0, {{"wait skipped", 0}, {"packet skipped", 0}, {"GPU read-only memory", 0}}},
    {"indirect", "readwrite", 0, {{"abandoned", 0}, {"recovered from a fault", 0}}},
    {"dma", "readwrite", 0, {{"skipped", 0}, {"GPU read-only memory", 0}}},
    {"game", "readwrite", 0, {{"Fault:", 0}}},
    {"reprotect", "readwrite", 0, {{"Fault:", 0}}},
#define KS_CRASH_ROWS(kind, exit_code, headline)                                   \
    {"crash", kind " main", exit_code, {{headline, 1}, {"'main')", exit_code == 3}}}, \
    {"crash", kind " thread", exit_code, {{headline, 1}, {"'crasher')", exit_code == 3}}},
    KS_CRASH_ROWS("nullread", 3, "Fault: read access to 0x0 at guest offset")
    KS_CRASH_ROWS("wildread", 3, "Fault: read access to 0xf000000000 at guest offset")
    KS_CRASH_ROWS("writecode", 3, "Fault: write access to 0x8")
    KS_CRASH_ROWS("executedata", 3, "Fault: execute access to 0x")
    KS_CRASH_ROWS("illegal", 3, "Fault: exception 0xc000001d at guest offset")
    KS_CRASH_ROWS("dividezero", 3, "Fault: exception 0xc0000094 at guest offset")
    KS_CRASH_ROWS("breakpoint", 3, "Fault: exception 0x80000003 at guest offset")
    KS_CRASH_ROWS("stackoverflow", 3, "Fault: write access to 0x")
    KS_CRASH_ROWS("hostcopy", 3, "Fault: write access to 0x8")
    KS_CRASH_ROWS("raise", 23, "STOP: guest raised debug exception code=0x1234")
#undef KS_CRASH_ROWS
#define KS_READBACK_ROWS(call, limit)                                          \
    {"readback", call " 0", 0, {{"Fault:", 0}}, "0", limit},                   \
    {"readback", call " 1", 0, {{"Fault:", 0}}, "1", limit},                   \
    {"readback", call " 2", 0, {{"Fault:", 0}}, "2", limit},
    KS_READBACK_ROWS("write", kAccessLimitSeconds)
    KS_READBACK_ROWS("pwrite", kAccessLimitSeconds)
    KS_READBACK_ROWS("savefile", kAccessLimitSeconds)
    KS_READBACK_ROWS("audio", kAccessLimitSeconds)
    KS_READBACK_ROWS("path", kAccessLimitSeconds)
    KS_READBACK_ROWS("read", kAccessLimitSeconds)
    KS_READBACK_ROWS("pread", kAccessLimitSeconds)
    KS_READBACK_ROWS("race", kScheduledRowLimitSeconds)
    KS_READBACK_ROWS("stores", kScheduledRowLimitSeconds)
#undef KS_READBACK_ROWS
};

int count_of(const std::string& text, const std::string& what) {
    int count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class FaultTitle : public ::testing::TestWithParam<Row> {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir("ks_fault_title");
        const auto game = dir_->path() / "game";
        prepared_ =
            run_program({KS_DUMP_TOOL, "--faults", game.string()}, dir_->path(), dir_->path()).exit_code == 0 &&
            run_program({KS_PREPARE_TOOL, game.string(), (dir_->path() / "out").string()}, dir_->path(),
                        dir_->path())
                    .exit_code == 0;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (!ks::test::StartPrivateXvfb()) GTEST_SKIP() << "Xvfb cannot be started";
        ASSERT_TRUE(prepared_) << "the fault title could not be made and prepared";
    }

    static inline TempDir* dir_ = nullptr;
    static inline bool prepared_ = false;
};

TEST_P(FaultTitle, EndsAsTheGamesErrorOrItsCrashReport) {
    const Row& row = GetParam();
    std::ofstream(dir_->path() / "game" / "row.txt", std::ios::trunc) << row.target << ' ' << row.protection << '\n';
    const auto out = dir_->path() / "out";
    std::filesystem::remove(out / "dovo4_crash.log");
    setenv("KS_AUDIO", "none", 1);
    setenv("KS_VK_VALIDATION", "1", 1);
    setenv("KS_GPU_LOG", "info", 1);  // the messenger logs the checks' warnings at info
    if (row.readbacks != nullptr) {
        setenv("KS_READBACKS", row.readbacks, 1);
        setenv("KS_AUDIO_DUMP", "user/temp0/audio", 1);  // the title reads it as /temp0/audio.*
    }
    ProgramRun run;
    double took = -1;
    {
        RunningProgram probe({KS_PROBE_TOOL, "gamecore.so", "--app0", "../game"}, out, dir_->path());
        if (row.exit_code != 0) {
            // From the line the title prints just before its access to the end.
            if (probe.WaitForOutput("fault title: game access", kTitleLimitSeconds)) {
                const auto start = std::chrono::steady_clock::now();
                run = probe.Finish(kTitleLimitSeconds);
                took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            }
        }
        if (took < 0) run = probe.Finish(kTitleLimitSeconds);
    }
    unsetenv("KS_AUDIO_DUMP");
    unsetenv("KS_READBACKS");
    unsetenv("KS_GPU_LOG");
    unsetenv("KS_VK_VALIDATION");
    unsetenv("KS_AUDIO");
    const std::string name = std::string(row.target) + " " + row.protection;
    EXPECT_EQ(run.signal, 0) << name << " did not end by itself\n" << run.out << run.err;
    ASSERT_EQ(run.exit_code, row.exit_code) << name << "\n" << run.out << run.err;
    if (row.exit_code == 3) {
        EXPECT_NE(read_file(out / "dovo4_crash.log").find(row.lines.front().first), std::string::npos);
    } else if (row.exit_code != 0) {
        EXPECT_FALSE(std::filesystem::exists(out / "dovo4_crash.log")) << name;
    } else {
        std::smatch match;
        ASSERT_TRUE(std::regex_search(run.out, match,
                                      std::regex("fault title: " + name + ": as it must be in (\\d+) us")))
            << run.out;
        took = std::stod(match[1]) / 1e6;
    }
    EXPECT_GE(took, 0);
    EXPECT_LT(took, row.limit_seconds) << name;
    std::printf("  %-18s exit %d, the access ended in %.3f ms\n", name.c_str(), run.exit_code, took * 1e3);
    for (const std::string& line : text_lines(run.out))
        if (line.rfind("fault title: readback race:", 0) == 0 || line.rfind("fault title: readback stores:", 0) == 0 ||
            line.rfind("fault title: recovery stack:", 0) == 0)
            std::printf("    %s\n", line.c_str() + 13);
    for (const auto& [text, times] : row.lines)
        EXPECT_EQ(count_of(run.err, text), times) << name << ": \"" << text << "\"\n" << run.err;
    if (run.err.find("Enabled instance layers: VK_LAYER_KHRONOS_validation") == std::string::npos)
        std::printf("  (the validation layer is not installed)\n");
    for (const std::string& line : text_lines(run.err)) {
        const bool message = line.find("DebugUtilsCallback") != std::string::npos &&
                             (line.find("Validation") != std::string::npos ||
                              line.find("VUID-") != std::string::npos);
        EXPECT_FALSE(message) << line;
    }
}

std::string RowName(const ::testing::TestParamInfo<Row>& info) {
    std::string name = std::string(info.param.target) + "_" + info.param.protection;
    for (char& c : name)
        if (c == ' ') c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultTitle, ::testing::ValuesIn(kRows), RowName);

} // namespace
} // namespace ks::testing
