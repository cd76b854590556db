// Game folders handed to the window from other threads (file dialogs, the
// preparation worker) while the interface thread draws frames.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "imgui_frame/imgui_frame.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/ui_theme/ui_theme.h"
#include "temp_dir/temp_dir.h"

namespace ks {
namespace {

TEST(LauncherWindowThreads, QueuedGameFoldersArriveWholeWhileFramesAreDrawn) {
    testing::TempDir app("ks_launcher_threads");
    LauncherUIDeps deps;
    deps.show_intel_hint = [] { return false; };
    LauncherUI ui(app.path(), deps);
    test::ImGuiFrameDriver frames;
    UITheme::LoadFonts(frames.io(), 1.0f);

    constexpr int kThreads = 4;
    constexpr int kPerThread = 300;
    std::atomic<int> done{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i)
                ui.QueueNewGamePath("game/thread" + std::to_string(t) + "/" + std::string(64, 'x'));
            ++done;
        });
    }
    int drawn = 0;
    while (done < kThreads || !ui.PendingGamePath().empty()) {
        frames.Frame([&] { ui.Render(); });
        ++drawn;
        // Whatever was applied is one whole queued folder.
        const std::string& path = ui.Config().game_path;
        if (path.rfind("game/thread", 0) == 0) {
            ASSERT_EQ(path.size(), std::string("game/threadN/").size() + 64) << path;
        }
    }
    for (std::thread& s : senders) s.join();
    EXPECT_GT(drawn, 0);
    EXPECT_EQ(ui.PendingGamePath(), "");
    EXPECT_EQ(ui.Config().game_path.rfind("game/thread", 0), 0u);
}

}  // namespace
}  // namespace ks
