// The launcher's window while the runtime floods its console: 15 bursts of
// 16 lines of a mebibyte each (the longest line the console takes), written
// by the stand-in runtime under a private X server with SDL's software
// renderer.
//
// Counters:
// - rt_flood_median_ms, rt_flood_max_ms: a Tab key's round trip (pushed
//   into SDL's queue until a drawn frame shows the focus moved) while the
//   flood runs (goal: median below 100 ms);
// - rt_after_median_ms, rt_after_max_ms: the same once the flood is over;
// - idle_cpu_before, idle_cpu_after: the processor time of this process per
//   wall-clock second with the window shown and nothing happening, before
//   the start and after the runtime has ended (goal: below 0.05, 5 % of a
//   core).
// Run with --benchmark_repetitions=N; the medians are the figures.
#include <benchmark/benchmark.h>

#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "fake_runtime/fake_runtime_files.h"
#include "launcher/main/launcher_app.h"
#include "launcher/ui/launcher_ui.h"
#include "temp_dir/temp_dir.h"
#include "xvfb/xvfb.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Figures {
    std::vector<double> during, after;  // round trips in ms
    double idle_before = 0, idle_after = 0;
};

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double Max(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

// Shared between the frame loop's thread and the driving thread.
struct Watch {
    std::atomic<unsigned> nav_id{0};
    std::atomic<int> frames{0};
    std::atomic<bool> launch{false};
    std::atomic<bool> running{false};
};

// Tab down and up, then the time until a drawn frame shows another focus
// (ms; a give-up counts as its time).
double RoundTrip(Watch& watch, SDL_WindowID window, std::chrono::milliseconds give_up = 10000ms) {
    const unsigned before = watch.nav_id.load();
    const auto start = Clock::now();
    for (const bool down : {true, false}) {
        SDL_Event e{};
        e.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
        e.key.windowID = window;
        e.key.key = SDLK_TAB;
        e.key.scancode = SDL_SCANCODE_TAB;
        e.key.down = down;
        SDL_PushEvent(&e);
    }
    while (watch.nav_id.load() == before && Clock::now() - start < give_up) std::this_thread::sleep_for(200us);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double IdleShare(std::chrono::milliseconds span) {
    const double c0 = ProcessCpuSeconds();
    const auto w0 = Clock::now();
    std::this_thread::sleep_for(span);
    return (ProcessCpuSeconds() - c0) / std::chrono::duration<double>(Clock::now() - w0).count();
}

Figures RunFlood() {
    ks::testing::TempWorkingDir folder("ks_launcher_flood");
    folder.Write("game/CUSA55501/eboot.bin", "e");
    folder.Write("game/CUSA55501/gamecore.so", "c");
    std::filesystem::create_symlink(KS_FAKE_RUNTIME, folder.path() / "dovo4-probe");
    std::vector<std::string> script;
    for (int burst = 0; burst < 15; ++burst) {
        script.push_back("bytes " + std::to_string(16 << 20) + " x");
        script.push_back("sleep 150");
    }
    script.push_back("lines 1 flood over");
    script.push_back("append flood_over x");
    script.push_back("sleep 6000");
    script.push_back("exit 0");
    ks::test::WriteFakeRuntimeScript(folder.path(), script);

    ks::LauncherRunHooks hooks;
    hooks.ui.show_intel_hint = [] { return false; };
    hooks.executable_path = [] { return (std::filesystem::current_path() / "launcher").string(); };
    Watch watch;
    Figures figures;
    std::thread driver;
    hooks.on_frame_drawn = [&](SDL_Window* window, ks::LauncherUI& ui) {
        watch.nav_id = ImGui::GetCurrentContext()->NavId;
        if (watch.launch.exchange(false)) ui.LaunchGame();
        watch.running = ui.IsProcessRunning();
        // The window is measured once it has drawn a few frames.
        if (++watch.frames != 10) return;
        const SDL_WindowID id = SDL_GetWindowID(window);
        driver = std::thread([&, id] {
            // The keyboard's focus: the window is drawn while the runtime runs.
            ks::test::FocusWindowByTitle("Kestrane Launcher");
            std::this_thread::sleep_for(300ms);
            // The first Tab only shows the focus ring where the focus is;
            // from then on each one moves it.
            RoundTrip(watch, id, 1000ms);
            std::this_thread::sleep_for(300ms);
            figures.idle_before = IdleShare(3000ms);
            watch.launch = true;
            const auto flood_over = folder.path() / "flood_over";
            const auto give_up = Clock::now() + 120s;
            while (!std::filesystem::exists(flood_over) && Clock::now() < give_up) {
                figures.during.push_back(RoundTrip(watch, id));
                std::this_thread::sleep_for(50ms);
            }
            for (int i = 0; i < 40; ++i) {
                figures.after.push_back(RoundTrip(watch, id));
                std::this_thread::sleep_for(50ms);
            }
            while (watch.running && Clock::now() < give_up) std::this_thread::sleep_for(20ms);
            std::this_thread::sleep_for(500ms);
            figures.idle_after = IdleShare(3000ms);
            SDL_Event quit{};
            quit.type = SDL_EVENT_QUIT;
            SDL_PushEvent(&quit);
        });
    };
    char program[] = "launcher";
    char width[] = "--width", w[] = "1280", height[] = "--height", h[] = "800";
    char* argv[] = {program, width, w, height, h, nullptr};
    ks::RunLauncher(5, argv, hooks);
    if (driver.joinable()) driver.join();
    return figures;
}

void BM_LauncherConsoleFlood(benchmark::State& state) {
    if (!ks::test::StartPrivateXvfb()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    setenv("SDL_RENDER_DRIVER", "software", 1);
    setenv("SDL_VIDEO_DRIVER", "x11", 1);
    Figures f;
    for (auto _ : state) f = RunFlood();
    state.counters["rt_flood_median_ms"] = Median(f.during);
    state.counters["rt_flood_max_ms"] = Max(f.during);
    state.counters["rt_flood_count"] = static_cast<double>(f.during.size());
    state.counters["rt_after_median_ms"] = Median(f.after);
    state.counters["rt_after_max_ms"] = Max(f.after);
    state.counters["idle_cpu_before"] = f.idle_before;
    state.counters["idle_cpu_after"] = f.idle_after;
}

BENCHMARK(BM_LauncherConsoleFlood)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
