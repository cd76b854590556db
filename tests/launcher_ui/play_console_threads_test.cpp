// The Play page's console drawn while the runtime's reader thread and other
// threads append to the log (ThreadSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "fake_runtime/fake_runtime_files.h"
#include "imgui_frame/imgui_frame.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher_fixture/launcher_fixture.h"

namespace ks {
namespace {

// Two writer threads append without pause from before the launch, while this thread starts the
// runtime and draws frame after frame. Once the runtime ends or the time is up, the writers are
// stopped and joined. One more line and one more frame then show whether the console's text still
// ends where the log does.
TEST(PlayConsoleThreads, TheConsoleFollowsAFloodingRuntimeAndOtherWriters) {
    testing::LauncherAppFolder app;
    app.GameFolder("game/CUSA55501", {.core = true, .config = true});
    std::filesystem::create_symlink(KS_FAKE_RUNTIME, app.path() / "dovo4-probe");
    test::WriteFakeRuntimeScript(app.path(), {"lines 20000 runtime output line", "sleep 300", "lines 5000 runtime output line", "exit 0"});
    LauncherUIDeps deps;
    deps.show_intel_hint = [] { return false; };
    LauncherUI ui(app.path(), deps);
    test::ImGuiFrameDriver frames;
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 2; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; !stop; ++i) ui.Processes().AppendLog("writer " + std::to_string(t) + " " + std::to_string(i));
        });
    ASSERT_TRUE(ui.LaunchGame());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int drawn = 0;
    // The deadline turns a runtime that never ends into a failed check below instead of a hung
    // test.
    while (ui.IsProcessRunning() && std::chrono::steady_clock::now() < until) {
        frames.Frame([&] { ui.Render(); });
        ++drawn;
    }
    EXPECT_FALSE(ui.IsProcessRunning()) << "the runtime's output came to its end";
    // Set before the joins: the writers loop until they see it.
    stop = true;
    for (std::thread& w : writers) w.join();
    // With both writers joined, neither can append after this line.
    ui.Processes().AppendLog("last line");
    frames.Frame([&] { ui.Render(); });
    EXPECT_GT(drawn, 0);
    const std::string& text = ui.ConsoleText();
    // Nine characters and the line end make 10.
    EXPECT_EQ(text.substr(text.size() - 10), "last line\n");
    EXPECT_LE(ui.GetLogs().size(), ProcessManager::kMaxLogLines);
}

}  // namespace
}  // namespace ks
