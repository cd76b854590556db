// The demo title end to end: the generator writes the dump, ks_prepare makes
// gamecore.so and its manifest, and dovo4-probe --cpu-only boots it. The
// title checks its thread pointer, its own and libc's TLS, the module
// initialisers' order, the process parameters and the stack guard, then
// calls into each emulated library (clocks, a semaphore and a reader-writer
// lock, a direct-memory block, scePthreadSelf and a mutex), and leaves through
// exit with a status whose bits name the failed checks. The libraries' report
// lines show that each call reached the library meant for it.
#include "run_program.h"
#include "temp_dir/temp_dir.h"
#include "xvfb/xvfb.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>

namespace ks::testing {
namespace {

// Index of the first line at or after `from` that matches `pattern`, or the line count.
size_t find_line(const std::vector<std::string>& lines, size_t from, const std::string& pattern) {
    const std::regex re(pattern);
    for (size_t i = from; i < lines.size(); ++i)
        if (std::regex_match(lines[i], re)) return i;
    return lines.size();
}

// Every pattern matches a whole line, in this order; other lines may come between.
void expect_lines_in_order(const std::string& text, const std::vector<std::string>& patterns) {
    const auto lines = text_lines(text);
    size_t at = 0;
    for (const auto& pattern : patterns) {
        const size_t found = find_line(lines, at, pattern);
        if (found == lines.size()) {
            ADD_FAILURE() << "no line matching \"" << pattern << "\" after line " << at << " of:\n" << text;
            return;
        }
        at = found + 1;
    }
}

const std::vector<std::string> kStartUpLines = {
    R"(Guest TCB loads redirected to the TEB TLS slot: 4)",
    R"(Mapped \d+ bytes, 10 segments; applied \d+ relocations)",
    R"(Runtime: libc param size 0x30, entries 4, heap size 0x4000000, delayed alloc 1, extended alloc 0, initial size 0x100000)",
    R"(Starting linked module 0 at image offset 0x[0-9a-f]+; native bindings=9)",
    R"(Module 0 initializer returned 0)",
    R"(Module init entry 0 at 0x[0-9a-f]+ returned 0)",
    R"(Entering original x86-64 code at guest offset 0x4010)",
    R"(dovo4: main thread guest stack at 0x[0-9a-f]+ \(size 8 MB\))",
    R"(Runtime: _init_env returned \(verified libc implementation: RET\))",
    R"(Runtime: semaphore id=\d+, attr=1, initial=0, max=2)",
    R"(Runtime: direct allocation offset=0x[0-9a-f]+, size=65536 bytes, type=0)",
    R"(Runtime: mapped direct memory 0x[0-9a-f]+ .*, size=65536, prot=0x33)",
    R"(Runtime: save data 'DEMO' mounted at /savedata0 \(created\))",
    R"(Runtime: guest requested exit\(0\) from thread 'main' \(caller 0x[0-9a-f]+\))",
    R"(Runtime: _init_env=1, atexit=1, __cxa_atexit=0, registered handlers=1)",
    R"(Runtime: static guards acquired=1, released=1)",
    // The libraries' own lines, in report order.
    R"(Runtime: guest threads created=0, exited=0, joined=0)",
    R"(Runtime: mutexes created=1, locks=2, unlocks=2)",
    R"(Runtime: rwlocks created=1, reads=1, writes=1, unlocks=2)",
    R"(Runtime: semaphores created=1, deleted=1, acquired=1, signals=1, timeouts=1)",
    R"(Runtime: direct memory allocations=1, maps=1, live=0, budget=\d+)",
    R"(Runtime: flexible maps=0, in use=0, protects=0, queries=1, regions=\d+)",
    R"(Runtime: save data mounts=1, memory writes=0)",
    R"(Runtime: files opened=1, reads=0 \(0 bytes\), writes=1, not found=0)",
    R"(Runtime: memory operations=\d+)",
};

struct BootCase {
    const char* name;
    const char* dump_form;  // make_synthetic_dump's option
    std::vector<std::string> probe_options;
    int exit_code;
    std::vector<std::string> lines;  // patterns, in order, on standard output
    std::vector<std::string> absent; // patterns no line of standard output may match
};

void PrintTo(const BootCase& c, std::ostream* os) { *os << c.name; }

class DemoBoot : public ::testing::TestWithParam<BootCase> {};

bool WantsGpu(const BootCase& c) {
    return std::find(c.probe_options.begin(), c.probe_options.end(), "--cpu-only") == c.probe_options.end();
}

TEST_P(DemoBoot, RunsFromDumpToExit) {
    const BootCase& c = GetParam();
    if (WantsGpu(c)) {
        if (!ks::test::StartPrivateXvfb()) GTEST_SKIP() << "Xvfb cannot be started";
    } else {
        unsetenv("DISPLAY"); // no window opens, so none is needed
    }
    TempDir dir("ks_demo");
    const auto game = dir.path() / "game", out = dir.path() / "out";

    const ProgramRun dump = run_program({KS_DUMP_TOOL, c.dump_form, game.string()}, dir.path(), dir.path());
    ASSERT_EQ(dump.exit_code, 0) << dump.err;
    const ProgramRun prepare = run_program({KS_PREPARE_TOOL, game.string(), out.string()}, dir.path(), dir.path());
    ASSERT_EQ(prepare.exit_code, 0) << prepare.out << prepare.err;
    EXPECT_THAT(prepare.out, ::testing::HasSubstr("[SUCCESS]"));

    std::vector<std::string> probe = {KS_PROBE_TOOL, "gamecore.so"};
    probe.insert(probe.end(), c.probe_options.begin(), c.probe_options.end());
    const ProgramRun run = run_program(probe, out, dir.path());
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
    expect_lines_in_order(run.out, c.lines);
    for (const auto& pattern : c.absent)
        EXPECT_EQ(find_line(text_lines(run.out), 0, pattern), text_lines(run.out).size()) << pattern << "\n" << run.out;
    EXPECT_FALSE(std::filesystem::exists(out / "dovo4_error.log")) << run.err;
}

const std::vector<std::string> kLauncherOptions = {"--cpu-only", "--app0", "../game", "--content-profile",
                                                   "content.bin", "--no-patches", "--user", "user",
                                                   "--timeout", "0"};

// With the GPU library: its ready line comes before the imports are bound.
std::vector<std::string> WithGpuReadyLine() {
    std::vector<std::string> lines = {R"(GPU: window and Vulkan presenter ready; SDK 0x09008001, \d+ HLE symbols)"};
    lines.insert(lines.end(), kStartUpLines.begin(), kStartUpLines.end());
    return lines;
}

INSTANTIATE_TEST_SUITE_P(
    Forms, DemoBoot,
    ::testing::Values(
        BootCase{"Elf", "--demo", {"--cpu-only"}, 0, kStartUpLines, {}},
        BootCase{"Self", "--demo-self", {"--cpu-only"}, 0, kStartUpLines, {}},
        BootCase{"LauncherCommandLine", "--demo", kLauncherOptions, 0, kStartUpLines, {}},
        BootCase{"WithGpu", "--demo", {}, 0, WithGpuReadyLine(), {}},
        // Without the linked modules nothing starts them or answers libc's
        // services: the title's first libc call ends at the import trap.
        BootCase{"StrictImports", "--demo", {"--cpu-only", "--strict-imports"}, 20,
                 {R"(Entering original x86-64 code at guest offset 0x4010)",
                  R"(Runtime: _init_env=0, atexit=0, __cxa_atexit=0, registered handlers=0)",
                  R"(Runtime: mutexes created=0, locks=0, unlocks=0)",
                  R"(Runtime: direct memory allocations=0, maps=0, live=0, budget=\d+)"},
                 {R"(Starting linked module.*)", R"(Runtime: libc param size.*)", R"(Module init entry.*)"}}),
    [](const ::testing::TestParamInfo<BootCase>& info) { return std::string(info.param.name); });

// A save made by one run is read back by the next, from the same user
// folder; with the launcher's command line and with the GPU library started
// as well (the launcher's line without --cpu-only).
class DemoSave : public ::testing::TestWithParam<bool> {};

TEST_P(DemoSave, RoundTripAcrossRuns) {
    const bool gpu = GetParam();
    if (gpu && !ks::test::StartPrivateXvfb()) GTEST_SKIP() << "Xvfb cannot be started";
    TempDir dir("ks_demo_save");
    const auto game = dir.path() / "game", out = dir.path() / "out";
    ASSERT_EQ(run_program({KS_DUMP_TOOL, "--demo", game.string()}, dir.path(), dir.path()).exit_code, 0);
    ASSERT_EQ(run_program({KS_PREPARE_TOOL, game.string(), out.string()}, dir.path(), dir.path()).exit_code, 0);
    std::vector<std::string> probe = {KS_PROBE_TOOL, "gamecore.so"};
    probe.insert(probe.end(), kLauncherOptions.begin() + (gpu ? 1 : 0), kLauncherOptions.end());
    const std::string exit_line = R"(Runtime: guest requested exit\(0\) from thread 'main' .*)";

    const ProgramRun first = run_program(probe, out, dir.path());
    EXPECT_EQ(first.exit_code, 0) << first.out << first.err;
    expect_lines_in_order(first.out, {R"(Runtime: save data 'DEMO' mounted at /savedata0 \(created\))", exit_line,
                                      R"(Runtime: files opened=1, reads=0 \(0 bytes\), writes=1, not found=0)"});
    const auto saved = out / "user/savedata/1/CUSA55501/DEMO/progress.bin";
    ASSERT_TRUE(std::filesystem::exists(saved));
    EXPECT_EQ(std::filesystem::file_size(saved), 25u);
    EXPECT_EQ(std::filesystem::file_size(out / "user/savedata/1/CUSA55501/DEMO.sce_sys/param.bin"), 1328u);

    const ProgramRun second = run_program(probe, out, dir.path());
    EXPECT_EQ(second.exit_code, 0) << second.out << second.err;
    expect_lines_in_order(second.out, {R"(Runtime: save data 'DEMO' mounted at /savedata0 \(existing\))", exit_line,
                                       R"(Runtime: files opened=1, reads=1 \(25 bytes\), writes=0, not found=0)"});
}

INSTANTIATE_TEST_SUITE_P(Starts, DemoSave, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "WithGpu" : "CpuOnly");
                         });

} // namespace
} // namespace ks::testing
