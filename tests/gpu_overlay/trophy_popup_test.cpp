// The trophy pop-up in headless Dear ImGui frames (fixed display size and
// delta time, no window, no renderer): layout and slide, timer and opacity,
// grades, text scale for long names, replacement, icon paths, sound with
// SDL's dummy audio driver and without audio.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "gpu/imgui/renderer/layer_queue.h"
#include "gpu/imgui/trophy/trophy_resources.h"
#include "gpu/imgui/trophy/trophy_ui.h"
#include "imgui_frame/imgui_frame.h"

namespace {

using namespace Libraries::Np::NpTrophy;

/// What the overlay core does for its layers each frame.
void OverlayFrame() {
    // Changes come first, so a pop-up queued since the last frame is drawn in this one and an
    // ended one is dropped before drawing.
    ImGui::Overlay::Layers().ApplyPendingChanges();
    ImGui::Overlay::Layers().DrawAll();
}

ImGuiWindow* PopupWindow() {
    // Null if no window of that name was ever begun in the current context. Dear ImGui keeps
    // windows it no longer draws, so a result does not prove that the pop-up is showing.
    return ImGui::FindWindowByName("Trophy Window");
}

class TrophyPopup : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Set before the suite's first pop-up opens a sound device, so the tests need no audio
        // hardware. The 1 replaces a value already in the environment.
        setenv("SDL_AUDIO_DRIVER", "dummy", 1);
    }
    /// Shows a pop-up and runs `frames` frames of `delta` seconds.
    void Show(ks::test::ImGuiFrameDriver& driver, const std::string& name, int frames,
              float delta = 0.05f, std::string_view grade = "B") {
        AddTrophyToQueue({}, name, grade);
        Run(driver, frames, delta);
    }
    static void Run(ks::test::ImGuiFrameDriver& driver, int frames, float delta) {
        // With a fixed delta the pop-up's age is exactly frames times delta: 5 frames of 0.05 s
        // make 0.25 s.
        driver.io().DeltaTime = delta;
        driver.Frames(frames, OverlayFrame);
    }
};

TEST_F(TrophyPopup, LayoutSlidesInFromTheRight) {
    // `pos` and `size` are in pixels of the given display, so the layout's scale of display height
    // / 1080 is already worked in.
    struct Case {
        ImVec2 display;
        int frames;
        ImVec2 pos;
        ImVec2 size;
        float opacity;
    };
    // The pop-up travels 370 units in 0.5 s, starting at the right edge. Half way that is 1920 -
    // 185 = 1735, at the end 1920 - 370 = 1550. At 3840x2160 everything doubles: 3840 - 740 =
    // 3100.
    const Case cases[] = {
        {{1920, 1080}, 5, {1735, 50}, {350, 70}, 0.5f},   // 0.25 s: half way, half transparent
        {{1920, 1080}, 10, {1550, 50}, {350, 70}, 1.0f},  // 0.5 s: in place
        {{1920, 1080}, 40, {1550, 50}, {350, 70}, 1.0f},  // 2 s
        {{3840, 2160}, 20, {3100, 100}, {700, 140}, 1.0f}, // 1 s at twice the size
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.display.x << "x" << c.display.y << " after "
                                          << c.frames << " frames");
        // A new driver does not clear the pop-up of the case before. Show replaces it, which also
        // starts the clock anew.
        ks::test::ImGuiFrameDriver driver{c.display};
        Show(driver, "Lucky Shot", c.frames);
        const ImGuiWindow* window = PopupWindow();
        ASSERT_NE(window, nullptr);
        EXPECT_NEAR(window->Pos.x, c.pos.x, 0.5f);
        EXPECT_NEAR(window->Pos.y, c.pos.y, 0.5f);
        EXPECT_NEAR(window->Size.x, c.size.x, 0.5f);
        EXPECT_NEAR(window->Size.y, c.size.y, 0.5f);
        EXPECT_NEAR(CurrentClock().fade_opacity, c.opacity, 1e-4f);
    }
}

TEST_F(TrophyPopup, TimerAndOpacity) {
    struct Case {
        int frames; // of 0.25 s
        double timer;
        float opacity;
        bool shown;
    };
    // The timer counts down from 6 s. Opacity rises over the first 0.5 s, so one frame gives 0.25
    // / 0.5 = 0.5, and falls over the last second, where it equals the time left: 22 frames leave
    // 0.5 s and give 0.5.
    const Case cases[] = {
        {1, 5.75, 0.5f, true},  {2, 5.5, 1.0f, true},  {20, 1.0, 1.0f, true},
        {22, 0.5, 0.5f, true}, {23, 0.25, 0.25f, true}, {24, 0.0, 0.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        ks::test::ImGuiFrameDriver driver{{1920, 1080}};
        Show(driver, "Timed", c.frames, 0.25f);
        const PopupClock clock = CurrentClock();
        EXPECT_NEAR(clock.trophy_timer, c.timer, 1e-6);
        EXPECT_NEAR(clock.fade_opacity, c.opacity, 1e-6f);
        EXPECT_EQ(CurrentTrophy().has_value(), c.shown);
    }
    // The ended pop-up is gone from the layer list at the next frame.
    ks::test::ImGuiFrameDriver driver{{1920, 1080}};
    // Relies on the last case above, whose 24 frames used up the full 6 s. The layer list outlives
    // that case's driver, and these frames carry out the removal.
    Run(driver, 2, 0.25f);
    EXPECT_TRUE(ImGui::Overlay::Layers().Layers().empty());
}

TEST_F(TrophyPopup, GradeIcons) {
    // Only the exact strings P, G and S have icons of their own. Anything else gets bronze,
    // including an empty grade, a longer one and a lower-case letter.
    const struct {
        std::string_view grade;
        ks::resources::Bytes icon;
    } cases[] = {
        {"P", ks::resources::Get_platinum_png()}, {"G", ks::resources::Get_gold_png()},
        {"S", ks::resources::Get_silver_png()},   {"B", ks::resources::Get_bronze_png()},
        {"", ks::resources::Get_bronze_png()},    {"PG", ks::resources::Get_bronze_png()},
        {"p", ks::resources::Get_bronze_png()},
    };
    for (const auto& c : cases) {
        // Compares addresses, not contents: the function must return the embedded resource itself.
        EXPECT_EQ(GradeIcon(c.grade).data(), c.icon.data()) << '"' << c.grade << '"';
    }
    // Our own generated resources: PNG and RIFF WAVE signatures.
    for (const auto icon : {ks::resources::Get_platinum_png(), ks::resources::Get_gold_png(),
                            ks::resources::Get_silver_png(), ks::resources::Get_bronze_png()}) {
        // The size check guards the indexing below. A PNG starts with a non-text byte, so its
        // letters begin at index 1.
        ASSERT_GT(icon.size(), 8u);
        EXPECT_EQ(icon[1], 'P');
        EXPECT_EQ(icon[2], 'N');
    }
    const auto wav = ks::resources::Get_trophy_wav();
    // 44 bytes is the usual size of a plain WAVE header, so a larger file also holds samples.
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(wav.data()), 4), "RIFF");
}

TEST_F(TrophyPopup, LongNamesShrinkTheText) {
    struct Case {
        std::string name;
        float scale; // per unit of sy
        bool top;    // text starts at 5 × sy
    };
    const Case cases[] = {
        {"Lucky Shot", 1.2f, false},
        {std::string(40, 'x'), 1.1f, true},
        {std::string(120, 'x'), 0.95f, true},
    };
    // The second display doubles `sy`, so the expected font scale doubles too: 1.2 for the short
    // name becomes 2.4.
    for (const ImVec2 display : {ImVec2{1920, 1080}, ImVec2{3840, 2160}}) {
        const float sy = display.y / 1080.0f;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name.size());
            ks::test::ImGuiFrameDriver driver{display};
            // 12 frames of 0.05 s are 0.6 s, just past the slide-in.
            Show(driver, c.name, 12);
            const ImGuiWindow* window = PopupWindow();
            ASSERT_NE(window, nullptr);
            EXPECT_NEAR(window->FontWindowScale, c.scale * sy, 1e-4f);
        }
    }
}

TEST_F(TrophyPopup, SecondUnlockReplacesTheFirst) {
    ks::test::ImGuiFrameDriver driver{{1920, 1080}};
    Show(driver, "First", 20); // 1 s in
    ASSERT_EQ(CurrentTrophy()->name, "First");
    AddTrophyToQueue({}, "Second", "G");
    // No frame has run since the second unlock: the replacement and the fresh clock take effect
    // inside AddTrophyToQueue.
    const auto shown = CurrentTrophy();
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->name, "Second");
    PopupClock clock = CurrentClock();
    EXPECT_EQ(clock.trophy_timer, 6.0);
    EXPECT_EQ(clock.elapsed_time, 0.0f);
    // One frame takes 0.05 s off the new timer, 6 - 0.05 = 5.95; had the first pop-up ticked as
    // well, it would be 5.9. The slide is at 0.05 / 0.5 = 0.1 of its 370 units.
    Run(driver, 1, 0.05f);
    clock = CurrentClock();
    EXPECT_NEAR(clock.trophy_timer, 5.95, 1e-6) << "only the new pop-up's clock runs";
    EXPECT_NEAR(PopupWindow()->Pos.x, 1920 - 0.1f * 370, 0.5f) << "slides in from the start";
    Run(driver, 1, 0.05f);
    EXPECT_EQ(ImGui::Overlay::Layers().Layers().size(), 1u) << "the first was dropped";
}

TEST_F(TrophyPopup, IconPaths) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("trophy_popup_" + std::to_string(::getpid()));
    // Creates a directory under an icon's name, so the path exists but cannot be read as an image
    // file.
    std::filesystem::create_directories(dir / "TROP001.PNG");
    const struct {
        std::filesystem::path path;
        bool warned;
    } cases[] = {
        {{}, false},
        {dir / "TROP002.PNG", true}, // missing
        {dir / "TROP001.PNG", true}, // a directory
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        // No frame is needed: the icon is checked, and the warning written, during the call
        // itself. An empty path means no icon was asked for and stays quiet.
        testing::internal::CaptureStderr();
        AddTrophyToQueue(c.path, "Icon", "S");
        const std::string log = testing::internal::GetCapturedStderr();
        const std::string line = "Could not load trophy icon at " + c.path.string();
        EXPECT_EQ(log.find(line) != std::string::npos, c.warned) << log;
        // The first and the last match are the same position when the text appears once. Without a
        // match both are npos, so the quiet case passes too.
        EXPECT_EQ(log.find("Could not load trophy icon") != log.rfind("Could not load trophy icon"),
                  false)
            << "once";
    }
    std::filesystem::remove_all(dir);
}

TEST_F(TrophyPopup, SoundWithTheDummyDriver) {
    AddTrophyToQueue({}, "Loud", "P");
    EXPECT_TRUE(CurrentTrophy()->sound);
    AddTrophyToQueue({}, "Next", "P"); // the first one's device closes with it
    // Applying the changes lets go of the first pop-up and its device. The second must still have
    // its sound afterwards.
    ImGui::Overlay::Layers().ApplyPendingChanges();
    EXPECT_TRUE(CurrentTrophy()->sound);
}

TEST_F(TrophyPopup, WithoutAudioThePopUpIsSilent) {
    // A fresh process, so that SDL reads the driver name at its first call.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports through its exit code: 0 only if the pop-up is shown under its name and
    // has no sound. The message must also appear on its stderr. _Exit leaves without running
    // static destructors.
    EXPECT_EXIT(
        {
            setenv("SDL_AUDIO_DRIVER", "no-such-driver", 1);
            AddTrophyToQueue({}, "Silent", "P");
            const auto shown = CurrentTrophy();
            std::_Exit(shown && shown->name == "Silent" && !shown->sound ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "Unable to init SDL Audio for trophy sound: ");
}

} // namespace
