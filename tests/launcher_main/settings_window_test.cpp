// The Settings page in the launcher's real window under a private X server:
// its rows beside or under their labels by the width at hand, and a click
// on a checkbox that reaches the settings file.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "launcher_window_test.h"
#include "launcher/main/launcher_app.h"
#include "launcher/ui/launcher_clock.h"
#include "launcher/ui/launcher_ui.h"
#include "temp_dir/temp_dir.h"
#include "xvfb/xdotool.h"
#include "xvfb/xvfb.h"

namespace ks {
namespace {

using namespace std::chrono_literals;

class SettingsWindow : public LauncherWindowTest {
protected:
    SettingsWindow() : LauncherWindowTest{"ks_settings_window"} {}
};

// Where the first input frame (BgInput, 27 grey: checkbox, fields, sliders,
// dropdowns) stands in the left column of the page's grids, as a share of
// the column's width; -2 when none is seen.
double LeftmostControlShare(SDL_Surface* shot, float scale) {
    const int w = shot->w, h = shot->h;
    const double column_left = (220.0 + 20.0 + 1.0 + 20.0 + 8.0) * scale;
    const double column_width = (w - (220.0 + 40.0 + 42.0) * scale) / 2.0 - 16.0 * scale;
    int leftmost = w;
    for (int y = static_cast<int>(60 * scale); y < h - static_cast<int>(60 * scale); ++y) {
        for (int x = static_cast<int>(column_left - 4 * scale); x < column_left + column_width; ++x) {
            Uint8 r = 0, g = 0, b = 0, a = 0;
            SDL_ReadSurfacePixel(shot, x, y, &r, &g, &b, &a);
            if (std::abs(r - 27) <= 1 && std::abs(g - 27) <= 1 && std::abs(b - 27) <= 1)
                leftmost = std::min(leftmost, x);
        }
    }
    if (leftmost == w) return -2.0;
    return (leftmost - column_left) / column_width;
}

TEST_F(SettingsWindow, ControlsStandBesideTheirLabelsOrUnderThemWhenTheColumnIsNarrow) {
    struct Case {
        const char* scale;
        int width, height;
        bool beside;
    };
    const Case cases[] = {
        {"1", 1280, 800, true},
        {"2", 2560, 1600, true},
        {"1", 1100, 800, false},   // columns below 440 wide
        {"2", 2200, 1400, false},  // below 880
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.scale) + " " + std::to_string(c.width));
        const auto shot = folder_.path() / "settings.bmp";
        ASSERT_EQ(Run({"--tab", "settings", "--scale", c.scale, "--width", std::to_string(c.width),
                       "--height", std::to_string(c.height), "--dump-screenshot", shot.string()}),
                  0);
        SDL_Surface* image = SDL_LoadBMP(shot.c_str());
        ASSERT_NE(image, nullptr) << SDL_GetError();
        ASSERT_EQ(image->w, c.width);
        const double share = LeftmostControlShare(image, std::stof(c.scale));
        SDL_DestroySurface(image);
        ASSERT_GT(share, -1.0) << "no control seen";
        if (c.beside)
            // A dropdown widens for its longest choice, up to two thirds of
            // the row: the label keeps at least a third.
            EXPECT_GT(share, 0.3) << "the controls stand right of their labels";
        else
            EXPECT_LT(share, 0.08) << "the controls stand under their labels";
    }
}

// From a frame hook: a thread that clicks the middle of `rect` in the window,
// waits (at most a minute) for `done`, then asks the loop to end.
std::thread ClickThenQuit(SDL_Window* window, std::optional<ScreenRect> rect,
                          std::atomic<bool>& done) {
    EXPECT_TRUE(rect.has_value());
    if (!rect) rect = ScreenRect{};
    const auto x11_window = static_cast<unsigned long>(SDL_GetNumberProperty(
        SDL_GetWindowProperties(window), SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0));
    const int x = static_cast<int>((rect->min_x + rect->max_x) / 2.0f);
    const int y = static_cast<int>((rect->min_y + rect->max_y) / 2.0f);
    return std::thread([&done, x11_window, x, y] {
        test::ClickWindow(x11_window, x, y);
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (!done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
        PushQuitEvent();
    });
}

TEST_F(SettingsWindow, ClickOnDisableBloomTogglesItAndWritesTheFile) {
    if (!test::HasXdotool()) GTEST_SKIP() << "no xdotool";
    const auto config_path = folder_.path() / "kestrane_config.json";
    std::atomic<int> frames{0};
    std::atomic<bool> toggled{false};
    std::thread clicker;
    hooks_.on_frame_drawn = [&](SDL_Window* window, LauncherUI& ui) {
        if (ui.Config().graphics.disable_bloom) toggled = true;
        // Panels size themselves to their content in the first frames.
        if (++frames != 3) return;
        clicker = ClickThenQuit(window, ui.ControlRect("##DisableBloom"), toggled);
    };
    bool saved_before_shutdown = false;
    hooks_.before_shutdown = [&](LauncherUI&) {
        saved_before_shutdown = LauncherConfig::LoadFromFile(config_path).graphics.disable_bloom;
    };
    EXPECT_EQ(Run({"--tab", "settings", "--scale", "1", "--width", "1280", "--height", "1000"}), 0);
    if (clicker.joinable()) clicker.join();
    EXPECT_TRUE(toggled.load());
    EXPECT_TRUE(saved_before_shutdown) << "written by the click, before the closing save";
}

// The same click with the settings file a chain of links to what no save
// may replace: the setting changes in the window, the file and every link
// stay as they were, and the window says why it was not saved.
void ClickOverAChainOfLinksTo(bool pipe, const std::filesystem::path& folder, LauncherRunHooks& hooks,
                              const std::function<int()>& run, const std::string& said) {
    namespace fs = std::filesystem;
    const std::string kSettings = "{\"audio\": {\"volume\": 300}}";
    const fs::path config_path = folder / "kestrane_config.json";
    const fs::path end = folder / (pipe ? "elsewhere/pipe" : "elsewhere/settings.json");
    fs::create_directories(end.parent_path());
    if (pipe) {
        ASSERT_EQ(::mkfifo(end.c_str(), 0600), 0);
    } else {
        std::ofstream(end) << kSettings;
        ASSERT_EQ(::chmod(end.c_str(), 0444), 0);
    }
    fs::create_symlink(end, folder / "elsewhere/middle");
    fs::create_symlink(folder / "elsewhere/middle", config_path);
    // The pointer away from the control first: a move that waits for the
    // pointer to get there waits long when it is there already.
    test::RunXdotool({"mousemove", "0", "0"});
    std::atomic<int> frames{0};
    std::atomic<bool> toggled{false};
    std::thread clicker;
    std::string shown;
    hooks.on_frame_drawn = [&](SDL_Window* window, LauncherUI& ui) {
        if (ui.Config().graphics.disable_bloom) toggled = true;
        if (++frames != 3) return;
        clicker = ClickThenQuit(window, ui.ControlRect("##DisableBloom"), toggled);
    };
    hooks.before_shutdown = [&](LauncherUI& ui) {
        for (const std::string& notice : ui.FileNotices()) shown += notice + "\n";
        for (const std::string& line : ui.GetLogs()) shown += line + "\n";
    };
    EXPECT_EQ(run(), 0);
    if (clicker.joinable()) clicker.join();
    EXPECT_TRUE(toggled.load()) << "the setting changes in the window";
    EXPECT_NE(shown.find(said), std::string::npos) << shown;
    EXPECT_EQ(fs::read_symlink(config_path), folder / "elsewhere/middle") << "the user's link stays";
    EXPECT_EQ(fs::read_symlink(folder / "elsewhere/middle"), end);
    if (pipe) {
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(end))) << "the pipe stays";
    } else {
        std::ifstream in(end);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kSettings);
        struct stat st {};
        ASSERT_EQ(::stat(end.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0444u);
    }
    for (const auto& entry : fs::directory_iterator(folder / "elsewhere"))
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST_F(SettingsWindow, AClickKeepsTheUsersReadOnlySettingsAtTheEndOfLinks) {
    if (!test::HasXdotool()) GTEST_SKIP() << "no xdotool";
    ClickOverAChainOfLinksTo(
        false, folder_.path(), hooks_,
        [&] { return Run({"--tab", "settings", "--scale", "1", "--width", "1280", "--height", "1000"}); },
        "Settings could not be saved to kestrane_config.json (the file is read-only)");
}

TEST_F(SettingsWindow, AClickKeepsANamedPipeAtTheEndOfLinks) {
    if (!test::HasXdotool()) GTEST_SKIP() << "no xdotool";
    ClickOverAChainOfLinksTo(
        true, folder_.path(), hooks_,
        [&] { return Run({"--tab", "settings", "--scale", "1", "--width", "1280", "--height", "1000"}); },
        "kestrane_config.json could not be read (it is a named pipe, not a regular file); the default settings are "
        "in use and no change is saved over it.");
}

TEST_F(SettingsWindow, CopyCommandPutsTheCommandOnTheDesktopClipboard) {
    if (!test::HasXdotool()) GTEST_SKIP() << "no xdotool";
    std::atomic<int> frames{0};
    std::atomic<bool> copied{false};
    std::string clipboard, command;
    std::thread clicker;
    // "Copied!" stands for two seconds of the launcher's clock: held still,
    // it stands until a frame has shown it, however late a loaded machine
    // draws that frame.
    FakeLauncherClock clock;
    hooks_.on_frame_drawn = [&](SDL_Window* window, LauncherUI& ui) {
        if (ui.ControlRect("Copied!").has_value() && !copied) {
            char* text = SDL_GetClipboardText();
            clipboard = text != nullptr ? text : "";
            SDL_free(text);
            command = ui.ManualCommandText();
            copied = true;
        }
        if (++frames != 3) return;
        clicker = ClickThenQuit(window, ui.ControlRect("Copy Command"), copied);
    };
    EXPECT_EQ(Run({"--tab", "5", "--scale", "1", "--width", "1280", "--height", "900"}), 0);
    if (clicker.joinable()) clicker.join();
    ASSERT_TRUE(copied.load());
    EXPECT_FALSE(command.empty());
    EXPECT_EQ(clipboard, command);
}

}  // namespace
}  // namespace ks
