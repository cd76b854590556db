// The launcher's whole start-up and frame loop run in this process under a
// private X server: SDL failures, clicks, drops and closing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <functional>
#include <mutex>
#include <chrono>
#include <thread>

#include <imgui.h>
#include <imgui_internal.h>

#include "launcher_window_test.h"
#include "launcher/main/launcher_app.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/game_folder.h"
#include "fake_runtime/fake_runtime_files.h"
#include "launcher_fixture/path_failures.h"
#include "temp_dir/temp_dir.h"
#include "xvfb/window_pixels.h"
#include "xvfb/xdotool.h"
#include "xvfb/xvfb.h"


namespace ks {
namespace {

using namespace std::chrono_literals;


class LauncherInProcess : public LauncherWindowTest {
protected:
    LauncherInProcess() : LauncherWindowTest{"ks_launcher_run"} {}
};

bool FailInit(SDL_InitFlags) { return SDL_SetError("no display for the test"); }
SDL_Window* FailWindow(const char*, int, int, SDL_WindowFlags) {
    SDL_SetError("no window for the test");
    return nullptr;
}
SDL_Renderer* FailRenderer(SDL_Window*, const char*) {
    SDL_SetError("no renderer for the test");
    return nullptr;
}

TEST_F(LauncherInProcess, EachSdlStartupFailurePrintsItsLineAndEndsWithOne) {
    struct Case {
        LauncherSdlCalls calls;
        const char* line;
    };
    LauncherSdlCalls init, window, renderer;
    init.init = &FailInit;
    window.create_window = &FailWindow;
    renderer.create_renderer = &FailRenderer;
    const Case cases[] = {
        {init, "[Launcher] SDL_Init failed: no display for the test\n"},
        {window, "[Launcher] SDL_CreateWindow failed: no window for the test\n"},
        {renderer, "[Launcher] SDL_CreateRenderer failed: no renderer for the test\n"},
    };
    for (const Case& c : cases) {
        hooks_.sdl = c.calls;
        ::testing::internal::CaptureStderr();
        const int code = Run();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
        EXPECT_EQ(code, 1);
        EXPECT_FALSE(std::filesystem::exists(folder_.path() / "kestrane_config.json"));
    }
}

TEST_F(LauncherInProcess, ClosingTheWindowSavesTheSettings) {
    std::thread closer;
    hooks_.on_started = [&](SDL_Window*, LauncherUI&) {
        closer = std::thread([] { test::CloseWindowByTitle("Kestrane Launcher", 60s); });
    };
    hooks_.before_shutdown = [](LauncherUI& ui) { ui.MutableConfig().audio.volume = 321; };
    EXPECT_EQ(Run(), 0);
    closer.join();
    EXPECT_EQ(LauncherConfig::LoadFromFile(folder_.path() / "kestrane_config.json").audio.volume,
              321);
}

TEST_F(LauncherInProcess, DropReachesTheWindowWhileTheLoopWaits) {
    if (!test::HasXdotool()) GTEST_SKIP() << "no xdotool";
    folder_.Write("drop/CUSA55501/eboot.bin", "x");
    static std::string dropped;
    dropped = (folder_.path() / "drop").string();
    std::atomic<int> frames{0};
    std::atomic<int> waits{0};  // the loop's idle waits since the window was hidden
    std::thread pusher;
    SDL_WindowID id = 0;
    hooks_.on_idle_wait = [&](LauncherUI&) { ++waits; };
    hooks_.on_frame_drawn = [&](SDL_Window* window, LauncherUI&) {
        if (++frames != 1) return;
        id = SDL_GetWindowID(window);
        SDL_MinimizeWindow(window);
        SDL_HideWindow(window);  // from now on the loop only waits for events
        waits = 0;
        pusher = std::thread([&] {
            // The drop comes once the loop waits, however long that takes.
            const auto until = std::chrono::steady_clock::now() + 60s;
            while (waits == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
            SDL_Event drop{};
            drop.type = SDL_EVENT_DROP_FILE;
            drop.drop.windowID = id;
            drop.drop.data = dropped.c_str();
            SDL_PushEvent(&drop);
            PushQuitEvent();  // handled after the drop: events keep their order
        });
    };
    std::string pending;
    hooks_.before_shutdown = [&](LauncherUI& ui) { pending = ui.PendingGamePath(); };
    EXPECT_EQ(Run(), 0);
    pusher.join();
    EXPECT_GT(waits.load(), 0) << "the loop waited for events";
    EXPECT_EQ(frames.load(), 1);  // no frame was drawn for the drop
    EXPECT_EQ(pending, (folder_.path() / "drop" / "CUSA55501").string());
}

// A folder chosen in a file dialog comes from SDL's dialog thread, with no
// event for the window: the idle window shows it at once, not at its next
// occasional redraw. That redraw is put out of reach (an hour), so the
// folder can only be shown by the window waking for it; it is handed over
// while the loop waits, however late a loaded machine gets there.
TEST_F(LauncherInProcess, AFolderFromTheDialogThreadIsShownWithoutWaitingForARedraw) {
    folder_.Write("chosen/CUSA55501/eboot.bin", "x");
    const std::string chosen = (folder_.path() / "chosen" / "CUSA55501").string();
    hooks_.idle_redraw_ms = 3600 * 1000;
    bool handed_over = false;
    int frames_after = 0;  // frames drawn after the hand-over
    bool shown = false;
    hooks_.on_idle_wait = [&](LauncherUI& ui) {
        if (handed_over) return;
        handed_over = true;
        std::thread dialog([&ui, &chosen] {
            const char* const files[] = {chosen.c_str(), nullptr};
            OnFolderDialogCallback(&ui, files, 0);
        });
        dialog.join();
    };
    std::thread closer;
    hooks_.on_frame_drawn = [&](SDL_Window*, LauncherUI& ui) {
        if (!handed_over) return;
        ++frames_after;
        if (!shown && ui.Config().game_path == chosen) {
            shown = true;
            PushQuitEvent();
        }
    };
    // A window that never shows it is closed after a minute.
    std::atomic<bool> ended{false};
    closer = std::thread([&] {
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (!ended && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
        if (!ended) PushQuitEvent();
    });
    EXPECT_EQ(Run(), 0);
    ended = true;
    closer.join();
    EXPECT_TRUE(handed_over) << "the loop went idle";
    EXPECT_TRUE(shown) << "the chosen folder was never shown";
    EXPECT_GE(frames_after, 1);
}

TEST_F(LauncherInProcess, ClickOnEachSidebarButtonSelectsIt) {
    if (!test::HasXdotool()) GTEST_SKIP() << "no xdotool";
    std::atomic<int> tab{-1};
    std::atomic<bool> ready{false};
    unsigned long x11_window = 0;
    std::vector<int> selected;
    std::thread clicker;
    hooks_.on_frame_drawn = [&](SDL_Window* window, LauncherUI& ui) {
        tab = static_cast<int>(ui.GetTab());
        if (ready.exchange(true)) return;
        x11_window = static_cast<unsigned long>(SDL_GetNumberProperty(
            SDL_GetWindowProperties(window), SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0));
        clicker = std::thread([&] {
            // Last to first: every click changes the page.
            for (int page = 6; page >= 0; --page) {
                test::ClickWindow(x11_window, 110, 56 + 12 + 50 * page + 25);
                const auto until = std::chrono::steady_clock::now() + 30s;
                while (tab != page && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(10ms);
                selected.push_back(tab);
            }
            PushQuitEvent();
        });
    };
    EXPECT_EQ(Run({"--width", "1280", "--height", "800"}), 0);
    clicker.join();
    EXPECT_EQ(selected, (std::vector<int>{6, 5, 4, 3, 2, 1, 0}));
}

unsigned long X11Window(SDL_Window* window) {
    return static_cast<unsigned long>(
        SDL_GetNumberProperty(SDL_GetWindowProperties(window), SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0));
}

// A strip inside the rectangle, away from its label and outline.
test::Region InnerStrip(const ScreenRect& r) {
    return {static_cast<int>(r.min_x) + 3, static_cast<int>(r.min_y) + 3, 4,
            static_cast<int>(r.max_y - r.min_y) - 6};
}

// Polls the window's pixels until `region` (where the control is now) has
// `colour` (up to a minute).
bool WaitForColour(unsigned long window, const std::function<test::Region()>& region, test::Rgb colour,
                   std::string* why) {
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until) {
        if (const auto image = test::ReadWindowPixels(window)) {
            const test::RegionCheck check = test::CheckRegion(*image, region(), colour, 3);
            if (check.ok) return true;
            *why = check.message;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

class LauncherPlayInProcess : public LauncherInProcess {
protected:
    void SetUp() override {
        LauncherInProcess::SetUp();
        if (IsSkipped()) return;
        folder_.Write("game/CUSA55501/gamecore.so", "c");
        folder_.Write("game/CUSA55501/eboot.bin", "e");
        std::filesystem::create_symlink(KS_FAKE_RUNTIME, folder_.path() / "dovo4-probe");
    }
    // Where the pages' controls were in the last drawn frame.
    PlayPageRects Rects() {
        std::lock_guard lock(rects_mutex_);
        return rects_;
    }
    TrophiesPageRects TrophyRects() {
        std::lock_guard lock(rects_mutex_);
        return trophy_rects_;
    }
    ControlsPageRects ControlRects() {
        std::lock_guard lock(rects_mutex_);
        return control_rects_;
    }
    // Runs the launcher; `check` runs on its own thread once the first frame
    // is drawn, then the window is asked to close.
    void RunChecking(std::vector<std::string> args, std::function<void(unsigned long)> check) {
        std::thread checker;
        hooks_.on_frame_drawn = [&](SDL_Window* window, LauncherUI& ui) {
            {
                std::lock_guard lock(rects_mutex_);
                rects_ = ui.PlayRects();
                trophy_rects_ = ui.TrophiesRects();
                control_rects_ = ui.ControlsRects();
                rebinding_ = ui.RebindingAction();
            }
            ++frames_;
            if (checker.joinable()) return;
            const unsigned long id = X11Window(window);
            checker = std::thread([id, check] {
                check(id);
                PushQuitEvent();
            });
        };
        EXPECT_EQ(Run(std::move(args)), 0);
        checker.join();
    }
    std::string Rebinding() {
        std::lock_guard lock(rects_mutex_);
        return rebinding_;
    }
    // Waits (up to a minute) until `count` more frames were drawn.
    bool WaitFrames(int count) {
        const int until_frame = frames_.load() + count;
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (frames_.load() < until_frame && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(5ms);
        return frames_.load() >= until_frame;
    }
    std::mutex rects_mutex_;
    std::atomic<int> frames_{0};
    std::string rebinding_;
    PlayPageRects rects_;
    TrophiesPageRects trophy_rects_;
    ControlsPageRects control_rects_;
};

TEST_F(LauncherPlayInProcess, PlayNowStartsTheRuntimeAndTheButtonFollowsIt) {
    // The runtime runs until the running button has been seen, however
    // late a loaded machine lets this test look.
    test::WriteFakeRuntimeScript(folder_.path(), {test::kFakeRuntimeAwaitGo, "exit 0"});
    const test::Rgb red{248, 81, 73}, orange{255, 140, 0};
    RunChecking({"--playnow", "--width", "1280", "--height", "800"}, [&](unsigned long window) {
        auto button = [&] { return InnerStrip(Rects().action); };
        std::string why;
        EXPECT_TRUE(WaitForColour(window, button, red, &why)) << "running: " << why;
        EXPECT_FALSE(test::WaitForReport(folder_.path()).is_null());
        test::LetFakeRuntimeGoOn(folder_.path());
        // The runtime ends by itself: one frame is drawn for the change.
        EXPECT_TRUE(WaitForColour(window, button, orange, &why)) << "ended: " << why;
    });
}

TEST_F(LauncherPlayInProcess, ClickOnAPresetCardChangesTheBadge) {
    if (!test::HasXdotool()) GTEST_SKIP() << "no xdotool";
    LauncherConfig custom;
    custom.graphics.resolution_mode = "900p";  // no preset has it
    ASSERT_TRUE(custom.SaveToFile(folder_.path() / "kestrane_config.json"));
    RunChecking({"--width", "1280", "--height", "800"}, [&](unsigned long window) {
        std::string why;
        EXPECT_TRUE(WaitForColour(window, [&] { return InnerStrip(Rects().badge); }, {56, 36, 8}, &why)) << "custom: " << why;
        const ScreenRect card = Rects().cards[3];
        test::ClickWindow(window, static_cast<int>((card.min_x + card.max_x) / 2),
                          static_cast<int>((card.min_y + card.max_y) / 2));
        // The badge's text changed, and with it its place.
        EXPECT_TRUE(WaitForColour(window, [&] { return InnerStrip(Rects().badge); }, {22, 42, 48}, &why))
            << "matched: " << why;
    });
    EXPECT_EQ(LauncherConfig::LoadFromFile(folder_.path() / "kestrane_config.json").DetectMatchingPreset(),
              "deck_720");
}

TEST_F(LauncherPlayInProcess, TrophiesTabShowsTheCounters) {
    folder_.Write("trophies/trophies.log", "0 100\n1 200\n");
    RunChecking({"--tab", "trophies", "--width", "1280", "--height", "800"}, [&](unsigned long window) {
        std::string why;
        // The platinum counter's box, left of its text.
        auto platinum = [&] {
            const ScreenRect r = TrophyRects().counters;
            return test::Region{static_cast<int>(r.min_x) + 2, static_cast<int>(r.min_y) + 3, 4, 18};
        };
        EXPECT_TRUE(WaitForColour(window, platinum, {18, 38, 48}, &why)) << why;
    });
}

TEST_F(LauncherPlayInProcess, ControlsSlotClickThenKeyPressIsSaved) {
    if (!test::HasXdotool()) GTEST_SKIP() << "no xdotool";
    RunChecking({"--tab", "controls", "--width", "1280", "--height", "800"}, [&](unsigned long window) {
        auto row = [&] {
            for (const BindingRowRects& r : ControlRects().rows)
                if (r.id == "triangle") return r;
            return BindingRowRects{};
        };
        // The table takes its column widths over its first frames; clicks
        // on the header (which does nothing) make the loop draw them. Frames
        // are counted, not slept for: a loaded machine draws them late.
        for (int i = 0; i < 3; ++i) {
            test::ClickWindow(window, 600 + 20 * i, 20);
            ASSERT_TRUE(WaitFrames(2));
        }
        const ScreenRect slot = row().secondary;
        test::ClickWindow(window, static_cast<int>((slot.min_x + slot.max_x) / 2),
                          static_cast<int>((slot.min_y + slot.max_y) / 2));
        // The click's frame reads no input, and a key handled before the
        // capture began is not seen: the key goes after a frame drawn with
        // the capture waiting, and one more.
        const auto capture_by = std::chrono::steady_clock::now() + 60s;
        while (Rebinding() != "triangle" && std::chrono::steady_clock::now() < capture_by)
            std::this_thread::sleep_for(5ms);
        ASSERT_EQ(Rebinding(), "triangle");
        ASSERT_TRUE(WaitFrames(2));
        test::TapKey(window, "k");
        const auto saved = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < saved) {
            const auto bindings = LauncherConfig::LoadFromFile(folder_.path() / "kestrane_config.json").controls.key_bindings;
            if (bindings.at("triangle").second == "K") break;
            std::this_thread::sleep_for(20ms);
        }
    });
    EXPECT_EQ(LauncherConfig::LoadFromFile(folder_.path() / "kestrane_config.json").controls.key_bindings.at("triangle"),
              (KeyBinding{"Q", "K"}));
}

// The console view's scroll place and limit, in the frame just drawn.
struct ConsoleScroll {
    float y = -1.0f, max = -1.0f;
};
ConsoleScroll ConsoleViewScroll() {
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (std::string(w->Name).find("##ConsoleLogBuffer") != std::string::npos) return {w->Scroll.y, w->ScrollMax.y};
    return {};
}

// The runtime writes a line and crashes; the user then makes the window as
// small as it goes (by its border, through the window manager's request):
// the console still shows its end, the crash's line.
TEST_F(LauncherPlayInProcess, AfterAResizeTheConsoleStillShowsTheCrashLine) {
    if (!test::HasXdotool()) GTEST_SKIP() << "no xdotool";
    test::WriteFakeRuntimeScript(folder_.path(), {test::FakeRuntimeWrite("[Render] device lost\n"), "raise 11"});
    std::mutex mutex;
    ConsoleScroll scroll;
    std::string last_line;
    int frames = 0;
    std::thread checker;
    hooks_.on_frame_drawn = [&](SDL_Window* window, LauncherUI& ui) {
        {
            std::lock_guard lock(mutex);
            scroll = ConsoleViewScroll();
            const std::vector<std::string> logs = ui.GetLogs();
            last_line = logs.empty() ? "" : logs.back();
            ++frames;
        }
        if (checker.joinable()) return;
        const unsigned long x11_window = X11Window(window);
        checker = std::thread([&, x11_window] {
            const auto seen = [&](const std::function<bool()>& condition) {
                const auto until = std::chrono::steady_clock::now() + 60s;
                while (std::chrono::steady_clock::now() < until) {
                    {
                        std::lock_guard lock(mutex);
                        if (condition()) return true;
                    }
                    std::this_thread::sleep_for(10ms);
                }
                return false;
            };
            EXPECT_TRUE(seen([&] { return last_line.find("ended by signal SIGSEGV") != std::string::npos; }))
                << last_line;
            EXPECT_TRUE(seen([&] { return scroll.y >= 0.0f && scroll.y == scroll.max; })) << "at its end first";
            EXPECT_TRUE(test::ResizeWindow(x11_window, 1024, 600));
            int after = 0;
            {
                std::lock_guard lock(mutex);
                after = frames + 3;
            }
            // Frames at the new size, then the view at its end.
            EXPECT_TRUE(seen([&] { return frames >= after && scroll.max > 0.0f && scroll.y == scroll.max; }))
                << "at its end after the resize: " << scroll.y << " of " << scroll.max;
            PushQuitEvent();
        });
    };
    EXPECT_EQ(Run({"--playnow", "--width", "1280", "--height", "800"}), 0);
    checker.join();
}

// A configured game folder the launcher cannot reach, in the real window:
// behind a folder of mode 000 (as a plain user, for real) and on a drive
// that gives input/output errors (standing in for its calls). The console
// says so with why, the detected folder is used, and after closing the
// settings file still holds the user's path.
TEST_F(LauncherInProcess, AConfiguredFolderThatCannotBeReachedIsSaidSoAndKeptInTheSettings) {
    const struct {
        const char* name;
        bool input_output;  // else behind a folder of mode 000
        const char* reason;
    } cases[] = {
        {"behind a folder of mode 000", false, "permission denied"},
        {"on a drive that gives input/output errors", true, "input/output error"},
    };
    folder_.Write("game/CUSA55501/eboot.bin", "e");
    for (const char* f : {"eboot.bin", "gamecore.so", "asset_archive/data.arc"}) folder_.Write(std::string("away/CUSA55501/") + f, "x");
    const std::filesystem::path away = folder_.path() / "away";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        folder_.Write("kestrane_config.json", R"({"game_path": "away/CUSA55501"})");
        std::optional<testing::PathFailure> failure;
        std::optional<testing::PlainUserFiles> plain;
        if (c.input_output) {
            failure.emplace(away, EIO);
        } else {
            testing::OpenToPlainUser(folder_.path());
            ASSERT_EQ(::chmod(away.c_str(), 0), 0);
            plain.emplace();
            if (!plain->Reaches(folder_.path())) {
                const std::string why = plain->Why();
                plain.reset();
                ::chmod(away.c_str(), 0755);
                GTEST_SKIP() << why;
            }
        }
        std::vector<std::string> logs;
        std::string used;
        hooks_.on_frame_drawn = [&](SDL_Window*, LauncherUI& ui) {
            if (!logs.empty()) return;
            logs = ui.GetLogs();
            used = ui.Config().game_path;
            PushQuitEvent();
        };
        EXPECT_EQ(Run({"--tab", "setup", "--width", "1280", "--height", "800"}), 0);
        plain.reset();
        failure.reset();
        ::chmod(away.c_str(), 0755);
        EXPECT_EQ(used, "game/CUSA55501");
        const std::string said = std::string("[Launcher Warning] The configured game folder 'away/CUSA55501' cannot be "
                                             "reached (") + c.reason + "); the detected folder 'game/CUSA55501' is used "
                                             "for this run only, and the settings keep 'away/CUSA55501'.";
        EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                                [&](const std::string& line) { return line.find(said) != std::string::npos; }),
                  1);
        for (const std::string& line : logs) EXPECT_EQ(line.find("no longer exists"), std::string::npos) << line;
        EXPECT_EQ(LauncherConfig::LoadFromFile(folder_.path() / "kestrane_config.json").game_path, "away/CUSA55501");
    }
}

// A settings file the launcher cannot read, in the real window closed as a
// user closes it: for real (a file the plain user may write but not read),
// on a drive that gives input/output errors (standing in for its calls) and
// behind a link into a share that is away. The header and the console say
// why, and after closing the file (or the link) is as the user left it.
TEST_F(LauncherInProcess, ASettingsFileThatCannotBeReadIsSaidAndKeptAfterClosing) {
    enum Kind { kWriteOnly, kInputOutput, kLinkToNothing };
    const struct {
        const char* name;
        Kind kind;
        const char* why;
    } cases[] = {
        {"a file the user may write but not read", kWriteOnly, "(permission denied)"},
        {"a file on a drive that gives input/output errors", kInputOutput, "(input/output error)"},
        {"a link into a share that is away", kLinkToNothing, ", which is not there)"},
    };
    const std::string stored = "{\"audio\": {\"volume\": 300}, \"preset\": \"mine\"}\n";
    const std::filesystem::path settings = folder_.path() / "kestrane_config.json";
    const std::filesystem::path away = folder_.path() / "share" / "kestrane_config.json";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(settings);
        if (c.kind == kLinkToNothing) std::filesystem::create_symlink(away, settings);
        else folder_.Write("kestrane_config.json", stored);
        std::optional<testing::PathFailure> failure;
        std::optional<testing::PlainUserFiles> plain;
        if (c.kind == kInputOutput) failure.emplace(settings, EIO);
        if (c.kind == kWriteOnly) {
            testing::OpenToPlainUser(folder_.path());
            testing::MakeWriteOnlyToPlainUser(settings);
            plain.emplace();
            if (!plain->Reaches(folder_.path())) GTEST_SKIP() << plain->Why();
        }
        std::vector<std::string> notices, logs;
        std::thread closer;
        hooks_.on_started = [&](SDL_Window*, LauncherUI&) {
            closer = std::thread([] { test::CloseWindowByTitle("Kestrane Launcher", 60s); });
        };
        hooks_.before_shutdown = [&](LauncherUI& ui) {
            notices = ui.FileNotices();
            logs = ui.GetLogs();
            ui.MutableConfig().audio.volume = 450;  // a change the closing save would write
        };
        EXPECT_EQ(Run({"--width", "1280", "--height", "800"}), 0);
        closer.join();
        plain.reset();
        failure.reset();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].rfind("kestrane_config.json could not be read (", 0), 0u) << notices[0];
        EXPECT_NE(notices[0].find(std::string(c.why) + "; the default settings are in use and no change is saved "
                                                       "over it."),
                  std::string::npos)
            << notices[0];
        EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                                [&](const std::string& l) { return l.ends_with("[Launcher Warning] " + notices[0]); }),
                  1);
        if (c.kind == kLinkToNothing) {
            EXPECT_EQ(std::filesystem::read_symlink(settings), away) << "the link stays";
            EXPECT_FALSE(std::filesystem::exists(away));
        } else {
            ::chmod(settings.c_str(), 0644);
            std::ifstream in(settings, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), stored) << "the user's settings are kept";
        }
    }
}

// Named pipes where the launcher reads files, in the real window started on
// the Trophies page (which reads the trophy log before the first frame) with
// a prepared image beside the game: the window opens, names the log and the
// record it could not read, and closes as the user closes it; the pipes stay.
TEST_F(LauncherInProcess, PipesWhereFilesAreReadDoNotHoldTheWindow) {
    folder_.Write("kestrane_config.json", "{\"game_path\": \"game\"}\n");
    folder_.Write("game/eboot.bin", "ebootbytes");
    folder_.Write("game/gamecore.so", "core");
    folder_.MakeFolder("trophies");
    const std::filesystem::path log = folder_.path() / "trophies/trophies.log";
    const std::filesystem::path record = folder_.path() / "game/dovo4-link.json";
    ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0);
    std::vector<std::string> notices;
    std::thread closer;
    hooks_.on_started = [&](SDL_Window*, LauncherUI&) {
        closer = std::thread([] { test::CloseWindowByTitle("Kestrane Launcher", 60s); });
    };
    hooks_.before_shutdown = [&](LauncherUI& ui) { notices = ui.FileNotices(); };
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Run({"--width", "1280", "--height", "800", "--tab", "trophies"}), 0);
    const std::string output = ::testing::internal::GetCapturedStderr();
    closer.join();
    EXPECT_NE(std::find(notices.begin(), notices.end(),
                        "The trophy log " + log.string() +
                            " cannot be read (it is a named pipe, not a regular file); the trophies it holds are not counted."),
              notices.end());
    EXPECT_NE(output.find("[Launcher] Cannot read " + record.string() + " (it is a named pipe, not a regular file)"),
              std::string::npos)
        << output;
    struct stat st {};
    EXPECT_TRUE(::lstat(log.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
    EXPECT_TRUE(::lstat(record.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
}

// Writes the window's pixels as a BMP file into `folder` (to be looked at).
void KeepImage(const test::WindowImage& image, const char* folder, const char* name) {
    SDL_Surface* surface = SDL_CreateSurface(image.width, image.height, SDL_PIXELFORMAT_RGB24);
    if (surface == nullptr) return;
    for (int y = 0; y < image.height; ++y)
        std::memcpy(static_cast<unsigned char*>(surface->pixels) + y * surface->pitch,
                    &image.pixels[static_cast<size_t>(y * image.width)], static_cast<size_t>(image.width) * 3);
    SDL_SaveBMP(surface, (std::filesystem::path(folder) / name).c_str());
    SDL_DestroySurface(surface);
}

// The real window by the keyboard alone: key events go through SDL and
// Dear ImGui's SDL back end as a keyboard's would. Tab walks down the
// sidebar and Enter opens each page; Shift+Tab goes back to Settings, Tab
// reaches its first checkbox and Space turns it over, which is saved.
class LauncherKeysInProcess : public LauncherInProcess {
protected:
    struct Seen {
        int tab = -1;
        std::optional<ScreenRect> focused;
        std::optional<ScreenRect> fullscreen;  // the Fullscreen checkbox
        std::optional<ScreenRect> path_input;  // Game Setup's first control
        ScreenRect prepare;                    // Game Setup's preparation button
        PlayPageRects play;
        ControlsPageRects controls;
        std::string rebinding;
        int frame = 0;
    };
    Seen Now() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    // Down and up of one key (with `mods` held), then a few frames drawn
    // after them.
    void Press(SDL_WindowID window, SDL_Keycode key, SDL_Scancode scancode, SDL_Keymod mods = SDL_KMOD_NONE) {
        for (const bool down : {true, false}) {
            SDL_Event e{};
            e.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
            e.key.windowID = window;
            e.key.key = key;
            e.key.scancode = scancode;
            e.key.mod = mods;
            e.key.down = down;
            SDL_PushEvent(&e);
        }
        const int after = Now().frame + 3;
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (Now().frame < after && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    }
    // Waits (up to a minute) until `count` more frames were drawn.
    void WaitFrames(int count) {
        const int after = Now().frame + count;
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (Now().frame < after && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    }
    // Tab (or Shift+Tab, backwards) until the control at `target`'s corner
    // holds the focus.
    bool TabTo(SDL_WindowID window, const std::function<std::optional<ScreenRect>(const Seen&)>& target,
               bool backwards = false) {
        for (int i = 0; i < 40; ++i) {
            const Seen seen = Now();
            const std::optional<ScreenRect> want = target(seen);
            if (want && seen.focused && std::abs(seen.focused->min_x - want->min_x) <= 1.0f &&
                std::abs(seen.focused->min_y - want->min_y) <= 1.0f)
                return true;
            Press(window, SDLK_TAB, SDL_SCANCODE_TAB, backwards ? SDL_KMOD_LSHIFT : SDL_KMOD_NONE);
        }
        return false;
    }
    static std::function<std::optional<ScreenRect>(const Seen&)> PageButton(int page) {
        const float top = kHeaderHeight + 12.0f + kPageButtonHeight * static_cast<float>(page);
        return [top](const Seen&) {
            return std::optional<ScreenRect>(ScreenRect{0.0f, top, kSidebarWidth, top + kPageButtonHeight});
        };
    }
    // What the frame just drawn shows (the frame loop's thread).
    void Observe(LauncherUI& ui) {
        std::lock_guard lock(mutex_);
        const ImGuiContext& g = *ImGui::GetCurrentContext();
        seen_.tab = static_cast<int>(ui.GetTab());
        seen_.focused.reset();
        if (g.NavId != 0 && g.NavWindow != nullptr) {
            const ImRect r = ImGui::WindowRectRelToAbs(g.NavWindow, g.NavWindow->NavRectRel[g.NavLayer]);
            seen_.focused = ScreenRect{r.Min.x, r.Min.y, r.Max.x, r.Max.y};
        }
        seen_.fullscreen = ui.ControlRect("##Fullscreen");
        seen_.path_input = ui.ControlRect("##GamePathInput");
        seen_.prepare = ui.PrepareButtonRect();
        seen_.play = ui.PlayRects();
        seen_.controls = ui.ControlsRects();
        seen_.rebinding = ui.RebindingAction();
        ++seen_.frame;
    }
    // Runs the launcher with `args`; `walk` runs on its own thread after the
    // first frame (with the window's SDL and X ids), then the window closes.
    void RunWalking(std::vector<std::string> args, std::function<void(SDL_WindowID, unsigned long)> walk) {
        std::thread walker;
        hooks_.on_frame_drawn = [&](SDL_Window* window, LauncherUI& ui) {
            Observe(ui);
            if (walker.joinable()) return;
            const SDL_WindowID id = SDL_GetWindowID(window);
            const unsigned long x11_window = X11Window(window);
            walker = std::thread([&, id, x11_window] {
                walk(id, x11_window);
                PushQuitEvent();
            });
        };
        EXPECT_EQ(Run(std::move(args)), 0);
        walker.join();
    }
    static bool Near(const std::optional<ScreenRect>& a, const std::optional<ScreenRect>& b) {
        return a && b && std::abs(a->min_x - b->min_x) <= 1.0f && std::abs(a->min_y - b->min_y) <= 1.0f &&
               std::abs(a->max_x - b->max_x) <= 1.0f && std::abs(a->max_y - b->max_y) <= 1.0f;
    }
    static std::function<std::optional<ScreenRect>(const Seen&)> Slot(const char* action) {
        return [action](const Seen& seen) -> std::optional<ScreenRect> {
            for (const BindingRowRects& row : seen.controls.rows)
                if (row.id == action) return row.secondary;
            return std::nullopt;
        };
    }
    std::mutex mutex_;
    Seen seen_;
};

TEST_F(LauncherKeysInProcess, TabEnterAndSpaceAloneOpenEveryPageAndTurnACheckboxOver) {
    std::thread walker;
    std::vector<int> opened;
    int ring_pixels = 0;
    hooks_.on_frame_drawn = [&](SDL_Window* window, LauncherUI& ui) {
        Observe(ui);
        if (walker.joinable()) return;
        const SDL_WindowID id = SDL_GetWindowID(window);
        const unsigned long x11_window = X11Window(window);
        walker = std::thread([&, id, x11_window] {
            for (int page = 0; page < 7; ++page) {
                if (!TabTo(id, PageButton(page))) break;
                Press(id, SDLK_RETURN, SDL_SCANCODE_RETURN);
                opened.push_back(Now().tab);
            }
            if (TabTo(id, PageButton(1), true)) {
                Press(id, SDLK_RETURN, SDL_SCANCODE_RETURN);
                if (TabTo(id, [](const Seen& seen) { return seen.fullscreen; })) {
                    // The unticked box shows the keyboard's ring in the
                    // navigation colour (cyan), then Space ticks it.
                    const ScreenRect box = *Now().fullscreen;
                    if (const auto image = test::ReadWindowPixels(x11_window)) {
                        for (int y = static_cast<int>(box.min_y); y < static_cast<int>(box.max_y) + 2; ++y)
                            for (int x = static_cast<int>(box.min_x); x < static_cast<int>(box.max_x); ++x) {
                                const test::Rgb p = image->pixels[static_cast<size_t>(y * image->width + x)];
                                ring_pixels += p.r < 10 && p.g > 200 && p.b > 245;
                            }
                        if (const char* keep = std::getenv("KS_LAUNCHER_SHOTS")) KeepImage(*image, keep, "keyboard_focus.bmp");
                    }
                    Press(id, SDLK_SPACE, SDL_SCANCODE_SPACE);
                }
            }
            PushQuitEvent();
        });
    };
    EXPECT_EQ(Run({"--width", "1280", "--height", "800"}), 0);
    walker.join();
    EXPECT_EQ(opened, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_GT(ring_pixels, 40) << "the focused checkbox shows its ring";
    EXPECT_NE(LauncherConfig::LoadFromFile(folder_.path() / "kestrane_config.json").graphics.fullscreen,
              LauncherConfig{}.graphics.fullscreen)
        << "Space on the Fullscreen checkbox was saved";
}

// Escape on a control leaves the keyboard's focus on it: Tab and Space go on
// from there. On a checkbox, and on a key slot waiting for its key, where
// Escape ends the capture and Enter starts it again.
TEST_F(LauncherKeysInProcess, EscapeLeavesTheFocusOnTheControlItWasOn) {
    struct Result {
        bool on_checkbox_after_escape = false;
        bool tab_went_on = false;
        bool capture_started = false;
        bool capture_ended = false;
        bool on_slot_after_escape = false;
        bool enter_started_it_again = false;
    } r;
    RunWalking({"--tab", "settings", "--width", "1280", "--height", "800"}, [&](SDL_WindowID id, unsigned long) {
        if (!TabTo(id, [](const Seen& seen) { return seen.fullscreen; })) return;
        Press(id, SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
        r.on_checkbox_after_escape = Near(Now().focused, Now().fullscreen);
        Press(id, SDLK_TAB, SDL_SCANCODE_TAB);
        r.tab_went_on = Now().focused.has_value() && !Near(Now().focused, Now().fullscreen);
        // Back to the checkbox: Space turns it over (saved below).
        if (!TabTo(id, [](const Seen& seen) { return seen.fullscreen; }, true)) return;
        Press(id, SDLK_SPACE, SDL_SCANCODE_SPACE);

        if (!TabTo(id, PageButton(3), true)) return;
        Press(id, SDLK_RETURN, SDL_SCANCODE_RETURN);
        if (!TabTo(id, Slot("triangle"))) return;
        Press(id, SDLK_RETURN, SDL_SCANCODE_RETURN);
        r.capture_started = Now().rebinding == "triangle";
        Press(id, SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
        r.capture_ended = Now().rebinding.empty();
        r.on_slot_after_escape = Near(Now().focused, Slot("triangle")(Now()));
        Press(id, SDLK_RETURN, SDL_SCANCODE_RETURN);
        r.enter_started_it_again = Now().rebinding == "triangle";
        Press(id, SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
    });
    EXPECT_TRUE(r.on_checkbox_after_escape);
    EXPECT_TRUE(r.tab_went_on) << "Tab after Escape reaches the next control";
    EXPECT_TRUE(r.capture_started);
    EXPECT_TRUE(r.capture_ended);
    EXPECT_TRUE(r.on_slot_after_escape);
    EXPECT_TRUE(r.enter_started_it_again) << "Enter after Escape works the slot";
    EXPECT_NE(LauncherConfig::LoadFromFile(folder_.path() / "kestrane_config.json").graphics.fullscreen,
              LauncherConfig{}.graphics.fullscreen)
        << "Space after Escape turned the checkbox over";
}

// A button that opens another page (LAUNCH GAME on a folder that cannot be
// read, "Change Game...") takes the keyboard's focus along: to the new
// page's first control, from where Tab goes on.
TEST_F(LauncherKeysInProcess, AButtonsPageChangeFocusesTheNewPagesFirstControl) {
    std::filesystem::create_directories(folder_.path() / "game" / "CUSA55501");
    // The superuser reads every folder: the launcher is told what a user would be.
    std::optional<testing::PathFailure> unreadable(std::in_place, folder_.path() / "game" / "CUSA55501", EACCES,
                                                   testing::PathFailure::kInsideFolder);
    struct Result {
        bool opened = false;
        bool on_first_control = false;
        bool tab_went_on = false;
    } by_launch, by_change;
    RunWalking({"--width", "1280", "--height", "800"}, [&](SDL_WindowID id, unsigned long) {
        const std::pair<Result*, std::function<std::optional<ScreenRect>(const Seen&)>> buttons[] = {
            {&by_launch, [](const Seen& seen) { return std::optional<ScreenRect>(seen.play.action); }},
            {&by_change, [](const Seen& seen) { return std::optional<ScreenRect>(seen.play.change_game); }},
        };
        for (const auto& [result, button] : buttons) {
            if (!TabTo(id, PageButton(0))) return;
            Press(id, SDLK_RETURN, SDL_SCANCODE_RETURN);
            if (!TabTo(id, button)) return;
            Press(id, SDLK_RETURN, SDL_SCANCODE_RETURN);
            // The new page is drawn, its first control asked for and focused.
            WaitFrames(3);
            result->opened = Now().tab == static_cast<int>(LauncherTab::GameSetup);
            result->on_first_control = Near(Now().focused, Now().path_input);
            Press(id, SDLK_TAB, SDL_SCANCODE_TAB);
            result->tab_went_on = Now().focused.has_value() && !Near(Now().focused, Now().path_input) &&
                                  Now().tab == static_cast<int>(LauncherTab::GameSetup);
        }
    });
    unreadable.reset();
    for (const auto& [name, r] : {std::pair{"LAUNCH GAME", by_launch}, std::pair{"Change Game...", by_change}}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(r.opened);
        EXPECT_TRUE(r.on_first_control) << "the path field holds the focus";
        EXPECT_TRUE(r.tab_went_on) << "Tab goes on to the next control";
    }
}

// The focused "Re-Prepare Game" button keeps a readable label: the pixels
// inside its focus ring hold the dark label on the orange fill.
TEST_F(LauncherKeysInProcess, TheFocusedReprepareButtonShowsItsLabel) {
    folder_.Write("game/CUSA55501/eboot.bin", "e");
    folder_.Write("game/CUSA55501/gamecore.so", "c");
    int label_pixels = -1, fill_pixels = 0;
    RunWalking({"--tab", "setup", "--width", "1280", "--height", "800"}, [&](SDL_WindowID id, unsigned long window) {
        if (!TabTo(id, [](const Seen& seen) { return std::optional<ScreenRect>(seen.prepare); })) return;
        const std::optional<test::WindowImage> image = test::ReadWindowPixels(window);
        if (!image) return;
        if (const char* keep = std::getenv("KS_LAUNCHER_SHOTS")) KeepImage(*image, keep, "reprepare_focus.bmp");
        // Inside the ring and its dark inner line.
        const ScreenRect b = Now().prepare;
        label_pixels = 0;
        for (int y = static_cast<int>(b.min_y) + 8; y < static_cast<int>(b.max_y) - 8; ++y)
            for (int x = static_cast<int>(b.min_x) + 8; x < static_cast<int>(b.max_x) - 8; ++x) {
                const test::Rgb p = image->pixels[static_cast<size_t>(y * image->width + x)];
                label_pixels += p.r < 90 && p.g < 90 && p.b < 90;
                fill_pixels += p.r > 200 && p.g > 110 && p.g < 170 && p.b < 60;
            }
    });
    EXPECT_GT(fill_pixels, 500) << "the focused button has the orange fill";
    EXPECT_GT(label_pixels, 60) << "dark label pixels on it";
}

}  // namespace
}  // namespace ks
