// Trophy unlocks from two game threads racing headless overlay frames: the
// replaced and ended pop-ups are destroyed only after the layer list dropped
// them (no use after free, no race on the shared clock).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "gpu/imgui/renderer/layer_queue.h"
#include "gpu/imgui/trophy/trophy_ui.h"
#include "imgui_frame/imgui_frame.h"

namespace {

using namespace Libraries::Np::NpTrophy;

TEST(TrophyPopupStress, UnlocksRaceFrames) {
    setenv("SDL_AUDIO_DRIVER", "dummy", 1);
    ks::test::ImGuiFrameDriver driver{{1920, 1080}};
    driver.io().DeltaTime = 0.1f; // pop-ups also end by themselves
    std::atomic<bool> done{false};
    const auto unlocker = [&](int id) {
        for (int i = 0; i < 300; ++i) {
            AddTrophyToQueue({}, "Trophy " + std::to_string(id * 1000 + i), i % 2 ? "G" : "S");
            std::this_thread::yield();
        }
    };
    std::thread a{unlocker, 1};
    std::thread b{unlocker, 2};
    std::thread frames{[&] {
        while (!done.load()) {
            driver.Frame([] {
                ImGui::Overlay::Layers().ApplyPendingChanges();
                ImGui::Overlay::Layers().DrawAll();
            });
        }
    }};
    a.join();
    b.join();
    done = true;
    frames.join();
    driver.Frames(70, [] {
        ImGui::Overlay::Layers().ApplyPendingChanges();
        ImGui::Overlay::Layers().DrawAll();
    });
    EXPECT_FALSE(CurrentTrophy().has_value()) << "the last pop-up ended after 6 s";
    EXPECT_TRUE(ImGui::Overlay::Layers().Layers().empty());
}

} // namespace
