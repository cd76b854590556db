// The frame title's window taken from the running program from outside, as
// another X client can: destroyed, or its connection dropped by the server
// (as xkill does); or the X server itself killed while the title presents.
// The runtime ends on its own with one clear line and the library-stop code;
// it neither hangs nor fails an assertion.
#include "frame_title_setup.h"
#include "run_program.h"
#include "temp_dir/temp_dir.h"
#include "xvfb/xvfb.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace ks::testing {
namespace {

using ::testing::HasSubstr;

constexpr const char* kGameWindowTitle = "Zarvik & Brimbo";

class WindowTakeaway : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!ks::test::StartPrivateXvfb()) return;
        dir = new TempDir("ks_window_takeaway");
        if (!make_prepared_frame_title(dir->path())) return;
        const auto game = dir->path() / "game";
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

// Each run on a server of its own, killed once the title presents: the
// window thread or the present thread (its swapchain's surface gone) finds
// out first; either way one STOP line and the library-stop code.
TEST_F(WindowTakeaway, AKilledXServerEndsTheRuntimeWithAStopLine) {
    const char* shared = std::getenv("DISPLAY");
    const std::string saved = shared ? shared : "";
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        ks::test::ScratchXvfb server;
        ASSERT_FALSE(server.Name().empty());
        setenv("DISPLAY", server.Name().c_str(), 1);
        RunningProgram probe({KS_PROBE_TOOL, "gamecore.so", "--app0", (dir->path() / "game").string()},
                             dir->path() / "out", dir->path());
        setenv("DISPLAY", saved.c_str(), 1);
        ASSERT_TRUE(probe.WaitForOutput("GPU: window and Vulkan presenter ready", 60));
        server.Kill();
        const ProgramRun run_end = probe.Finish(60);
        EXPECT_EQ(run_end.signal, 0) << run_end.err;
        EXPECT_EQ(run_end.exit_code, 21) << run_end.err;
        EXPECT_THAT(run_end.err, HasSubstr("STOP: "));
        EXPECT_THAT(run_end.err, ::testing::Not(HasSubstr("Assertion Failed")));
    }
}

} // namespace
} // namespace ks::testing
