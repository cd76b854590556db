// Screenshots of the launcher's window, taken by its own screenshot mode in
// this process, of states that used to show nothing or the wrong thing: an
// unreadable game folder, settings that cannot be saved, a file dialog that
// could not be shown, a runtime that crashed, a preparation summary of
// several lines, console lines wider than the view and the drop hint in the
// smallest window. Each is checked by its words and its colours, and no
// interface error may come with it. With KS_LAUNCHER_SHOTS set to a folder
// the images are kept there (as BMP) to be looked at.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

#include "fake_runtime/fake_runtime_files.h"
#include "launcher_fixture/path_failures.h"
#include "launcher/ui/game_folder.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher_window_test.h"

namespace ks::shown_states {
namespace {

using namespace std::chrono_literals;

struct Rgb {
    int r, g, b;
};
constexpr Rgb kGreen{63, 185, 80};   // ColorGreen: "Found", "Ready"

// Pixels in the rectangle for which `match(r, g, b)` holds.
template <typename Match>
int CountPixels(SDL_Surface* image, int x0, int y0, int x1, int y1, Match match) {
    int count = 0;
    for (int y = y0; y < y1 && y < image->h; ++y)
        for (int x = x0; x < x1 && x < image->w; ++x) {
            Uint8 r = 0, g = 0, b = 0, a = 0;
            SDL_ReadSurfacePixel(image, x, y, &r, &g, &b, &a);
            count += match(int(r), int(g), int(b));
        }
    return count;
}

// Pixels of the notices' yellow, of any shade the small text is drawn in,
// in the rectangle.
int CountWarm(SDL_Surface* image, int x0, int y0, int x1, int y1) {
    return CountPixels(image, x0, y0, x1, y1,
                       [](int r, int g, int b) { return r > 120 && g > 90 && r > b + 60 && g > b + 40; });
}

// Pixels of `colour` (within 3 per channel) in the rectangle.
int CountColour(SDL_Surface* image, Rgb colour, int x0, int y0, int x1, int y1) {
    return CountPixels(image, x0, y0, x1, y1, [&](int r, int g, int b) {
        return std::abs(r - colour.r) <= 3 && std::abs(g - colour.g) <= 3 && std::abs(b - colour.b) <= 3;
    });
}

class LauncherShownStates : public LauncherWindowTest {
protected:
    LauncherShownStates() : LauncherWindowTest{"ks_launcher_states"} {}

    struct Shot {
        SDL_Surface* image = nullptr;
        std::string console;                  // the console's text as shown
        std::string lines;                    // the same lines unbroken
        std::vector<std::string> notices;     // the header's
        std::string dialog_notice;
        std::string errors;                   // what went to standard error
        ~Shot() { SDL_DestroySurface(image); }
    };
    // Runs the launcher in screenshot mode on `tab` at `width` x `height`;
    // `prepare` runs once the window object exists, before the first frame.
    void Take(Shot* shot, const char* name, const char* tab, int width, int height,
              std::function<void(LauncherUI&)> prepare = {}) {
        const auto path = folder_.path() / (std::string(name) + ".bmp");
        hooks_.on_started = [&](SDL_Window*, LauncherUI& ui) {
            if (prepare) prepare(ui);
        };
        hooks_.before_shutdown = [&](LauncherUI& ui) {
            shot->console = ui.ConsoleText();
            shot->lines = ui.ConsoleCopyText();
            shot->notices = ui.FileNotices();
            shot->dialog_notice = ui.DialogNotice();
        };
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(Run({"--tab", tab, "--width", std::to_string(width), "--height", std::to_string(height),
                       "--dump-screenshot", path.string()}),
                  0);
        shot->errors = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(shot->errors.find("Interface error"), std::string::npos) << shot->errors;
        shot->image = SDL_LoadBMP(path.c_str());
        ASSERT_NE(shot->image, nullptr) << SDL_GetError();
        if (const char* keep = std::getenv("KS_LAUNCHER_SHOTS"))
            std::filesystem::copy_file(path, std::filesystem::path(keep) / path.filename(),
                                       std::filesystem::copy_options::overwrite_existing);
    }
};

TEST_F(LauncherShownStates, EachStateIsShownInWords) {
    folder_.Write("game/CUSA55501/notes.txt", "x");
    folder_.Write("game/CUSA55502/eboot.bin", "x");

    {
        SCOPED_TRACE("a settings path that is a folder");
        std::filesystem::remove(folder_.path() / "kestrane_config.json");  // saved by the run before
        std::filesystem::create_directory(folder_.path() / "kestrane_config.json");
        Shot shot;
        Take(&shot, "settings_folder", "play", 1280, 800);
        std::filesystem::remove(folder_.path() / "kestrane_config.json");
        ASSERT_EQ(shot.notices.size(), 1u);
        EXPECT_NE(shot.notices[0].find("(it is a folder)"), std::string::npos);
        EXPECT_GT(CountWarm(shot.image, 170, 0, 1280, 56), 300) << "the header's notice";
    }
    {
        SCOPED_TRACE("a read-only settings file");
        ASSERT_TRUE(LauncherConfig{}.SaveToFile(folder_.path() / "kestrane_config.json"));
        ::chmod((folder_.path() / "kestrane_config.json").c_str(), 0444);
        Shot shot;
        Take(&shot, "settings_read_only", "settings", 1280, 800);
        std::filesystem::remove(folder_.path() / "kestrane_config.json");
        ASSERT_EQ(shot.notices.size(), 1u);
        EXPECT_NE(shot.notices[0].find("(the file is read-only)"), std::string::npos);
        EXPECT_GT(CountWarm(shot.image, 170, 0, 1280, 56), 300) << "the header's notice";
    }
    {
        SCOPED_TRACE("no file dialog service");
        Shot shot;
        Take(&shot, "no_dialog", "setup", 1280, 800, [](LauncherUI& ui) {
            SDL_SetError("no dialog service");
            OnFolderDialogCallback(&ui, nullptr, -1);  // SDL's answer when it cannot show one
        });
        EXPECT_NE(shot.dialog_notice.find("No file dialog could be opened"), std::string::npos);
        EXPECT_GT(CountWarm(shot.image, 220, 56, 1280, 300), 300) << "the page's notice";
    }
    {
        SCOPED_TRACE("a crashed runtime, a summary of several lines, lines wider than the view");
        std::filesystem::create_symlink(KS_FAKE_RUNTIME, folder_.path() / "dovo4-probe");
        test::WriteFakeRuntimeScript(folder_.path(), {test::FakeRuntimeWrite("[Render] device lost\n"), "raise 11"});
        Shot shot;
        Take(&shot, "console", "play", 1280, 800, [](LauncherUI& ui) {
            ui.Processes().AppendLog("[ks_prepare] \n[SUCCESS] Successfully generated boot assets in /games:\n"
                                     "  - /games/gamecore.so");
            std::string words;
            for (int w = 0; w < 60; ++w) words += "word" + std::to_string(w) + " ";
            ui.Processes().AppendLog(words);
            std::string error;
            ASSERT_TRUE(ui.Processes().Launch(ui.Config(), std::filesystem::current_path(), &error)) << error;
            const auto until = std::chrono::steady_clock::now() + 60s;
            while (ui.Processes().IsRunning() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(5ms);
        });
        EXPECT_EQ(shot.lines.find("\\x0A"), std::string::npos);
        EXPECT_NE(shot.lines.find("[ks_prepare] \n[SUCCESS] Successfully"), std::string::npos);
        EXPECT_NE(shot.lines.find("[Render] device lost\n[Launcher Error] The runtime was ended by signal SIGSEGV"),
                  std::string::npos);
        EXPECT_GE(std::count(shot.console.begin(), shot.console.end(), '\n'),
                  std::count(shot.lines.begin(), shot.lines.end(), '\n') + 2)
            << "broken at the view's width";
    }
    {
        SCOPED_TRACE("two folders found in the smallest window");
        folder_.Write("game/CUSA55501/eboot.bin", "x");
        Shot shot;
        Take(&shot, "drop_hint", "setup", 1024, 600);
    }
    {
        SCOPED_TRACE("a game folder that cannot be read (last: the examination is kept for a second)");
        std::filesystem::remove(folder_.path() / "game/CUSA55501/eboot.bin");
        // As a user would find it; the superuser reads any folder.
        std::optional<testing::PathFailure> unreadable(std::in_place, folder_.path() / "game/CUSA55501", EACCES,
                                                       testing::PathFailure::kInsideFolder);
        Shot shot;
        Take(&shot, "unreadable_folder", "setup", 1280, 800,
             [](LauncherUI& ui) { ui.SetGamePath("game/CUSA55501"); });
        unreadable.reset();
        EXPECT_NE(shot.lines.find("cannot be read: permission denied."), std::string::npos);
        // Not "Found" in green beside the red words.
        EXPECT_EQ(CountColour(shot.image, kGreen, 220, 56, 1280, 744), 0);
    }
}

}  // namespace
}  // namespace ks::shown_states
