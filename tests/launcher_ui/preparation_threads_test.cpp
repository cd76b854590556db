// The preparation worker against the interface thread: frames of the Game
// Setup page read its log and flag while it writes them, and the window is
// destroyed while it runs (ThreadSanitizer too).
#include <gtest/gtest.h>

#include "imgui_frame/imgui_frame.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher_fixture/launcher_fixture.h"

namespace ks {
namespace {

TEST(LauncherPreparationThreads, FramesDrawWhileThePreparationRunsAndClosingWaitsForIt) {
    testing::LauncherAppFolder app;
    app.DemoDump("game/CUSA55501");
    LauncherUIDeps deps;
    deps.show_intel_hint = [] { return false; };
    for (int round = 0; round < 3; ++round) {
        std::filesystem::remove(app.path() / "gamecore.so");
        test::ImGuiFrameDriver frames;
        {
            LauncherUI ui(app.path(), deps);
            ui.SetTab(LauncherTab::GameSetup);
            auto draw = [&] { ui.Render(); };
            ui.StartPreparation(app.path() / "game/CUSA55501");
            // The last round closes at once, mid-run.
            for (int i = 0; round < 2 && ui.IsPreparing() && i < 100000; ++i) frames.Frame(draw);
            frames.Frame(draw);
        }
        EXPECT_TRUE(std::filesystem::is_regular_file(app.path() / "gamecore.so")) << round;
    }
}

}  // namespace
}  // namespace ks
