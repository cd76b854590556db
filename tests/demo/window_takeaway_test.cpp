// The frame title's window taken from the running program from outside, as
// another X client can: destroyed, or its connection dropped by the server
// (as xkill does). The runtime ends on its own with one clear line and the
// library-stop code; it neither hangs nor fails an assertion.
#include "run_program.h"
#include "temp_dir/temp_dir.h"
#include "xvfb/xvfb.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace ks::testing {
namespace {

using ::testing::HasSubstr;

constexpr const char* kGameWindowTitle = "Zarvik & Brimbo";

class WindowTakeaway : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!ks::test::StartPrivateXvfb()) return;
        dir = new TempDir("ks_window_takeaway");
        const auto game = dir->path() / "game";
        if (run_program({KS_DUMP_TOOL, "--frame", game.string()}, dir->path(), dir->path()).exit_code != 0 ||
            run_program({KS_PREPARE_TOOL, game.string(), (dir->path() / "out").string()}, dir->path(),
                        dir->path())
                    .exit_code != 0)
            return;
        // Frames enough to outlast the test.
        std::ofstream(game / "frames.txt") << "60000 0\n";
        prepared = true;
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    void SetUp() override {
        if (!prepared) GTEST_SKIP() << "no X server or no prepared title";
    }

    static inline TempDir* dir = nullptr;
    static inline bool prepared = false;
};

TEST_F(WindowTakeaway, EndsTheRuntimeWithAClearStopLine) {
    struct Case {
        ks::test::WindowTakeaway how;
        const char* line;
    } const cases[] = {
        {ks::test::WindowTakeaway::DestroyWindow, "STOP: the game's window was destroyed from outside"},
        {ks::test::WindowTakeaway::KillClient,
         "STOP: the connection to the X server was lost; the game's window is gone"},
    };
    for (const Case& c : cases) {
        RunningProgram probe({KS_PROBE_TOOL, "gamecore.so", "--app0", (dir->path() / "game").string()},
                             dir->path() / "out", dir->path());
        ASSERT_TRUE(probe.WaitForOutput("GPU: window and Vulkan presenter ready", 60)) << c.line;
        ASSERT_TRUE(ks::test::TakeWindowAway(kGameWindowTitle, c.how)) << c.line;
        const ProgramRun run = probe.Finish(30);
        EXPECT_EQ(run.signal, 0) << c.line << "\n" << run.err;
        EXPECT_EQ(run.exit_code, 21) << c.line << "\n" << run.err;
        EXPECT_THAT(run.err, HasSubstr(c.line));
        EXPECT_FALSE(ks::test::WindowExists(kGameWindowTitle));
    }
}

} // namespace
} // namespace ks::testing
