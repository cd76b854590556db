// The hostile-pointer title end to end, with the GPU library started (as
// the game runs) and with --cpu-only: every pointer-taking import of the
// CPU-side libraries gets null, unmapped, read-only and kernel-range
// pointers and must answer each with its error code, never with a crash or
// a fault the GPU side takes for its own. The title exits 0 when all its checks pass; else it exits with
// (line << 8) | 1, the source line of its first failed check in
// guest/pointers_main.c.
#include "run_program.h"
#include "temp_dir/temp_dir.h"
#include "xvfb/xvfb.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

namespace ks::testing {
namespace {

// The line of guest/pointers_main.c the runtime's exit report names.
std::string failed_line(const std::string& out) {
    std::smatch match;
    if (!std::regex_search(out, match, std::regex(R"(guest requested exit\((-?\d+)\))"))) return "none reported";
    return std::to_string(std::stol(match[1]) >> 8);
}

class PointerTitle : public ::testing::TestWithParam<bool> {};

TEST_P(PointerTitle, EveryHostilePointerGetsItsErrorCode) {
    const bool gpu = GetParam();
    if (gpu) {
        if (!ks::test::StartPrivateXvfb()) GTEST_SKIP() << "Xvfb cannot be started";
    } else {
        unsetenv("DISPLAY");
    }
    TempDir dir("ks_pointer_title");
    const auto game = dir.path() / "game", out = dir.path() / "out";
    ASSERT_EQ(run_program({KS_DUMP_TOOL, "--pointers", game.string()}, dir.path(), dir.path()).exit_code, 0);
    const ProgramRun prepare = run_program({KS_PREPARE_TOOL, game.string(), out.string()}, dir.path(), dir.path());
    ASSERT_EQ(prepare.exit_code, 0) << prepare.out << prepare.err;

    setenv("KS_AUDIO", "none", 1);  // the audio port needs no host device
    // With the game's folder, so that its files calls have folders to work in.
    std::vector<std::string> probe = {KS_PROBE_TOOL, "gamecore.so", "--app0", "../game"};
    if (!gpu) probe.push_back("--cpu-only");
    const ProgramRun run = run_program(probe, out, dir.path());
    unsetenv("KS_AUDIO");
    EXPECT_EQ(run.signal, 0);
    EXPECT_FALSE(std::regex_search(run.out, std::regex(R"(trophy -?\d+ unlocked)")))
        << "an unreadable unlock request unlocked a trophy";
    EXPECT_EQ(run.exit_code, 0) << "first failed check at guest/pointers_main.c line " << failed_line(run.out)
                                << "\n" << run.out << run.err;
}

INSTANTIATE_TEST_SUITE_P(Starts, PointerTitle, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "WithGpu" : "CpuOnly");
                         });

} // namespace
} // namespace ks::testing
