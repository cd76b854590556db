// The launcher's frame loop under a private X server with SDL's software
// renderer, measured as the processor time this process spends.
//
// BM_LauncherIdleMinimised: the window hidden and minimised after its first
// frame; the loop should sleep in its event wait. Counter cpu_share is the
// processor time per wall-clock second (goal: below 0.01, 1 % of a core).
// BM_LauncherFrame (the pointer moving over the window all along, as a shown
// window with nothing happening draws only now and then) and
// BM_BareImGuiFrame (the peer: a bare Dear ImGui
// SDL_Renderer loop drawing one window over the viewport, paced the same): counter
// cpu_us_per_frame, the processor time per drawn frame (goal: the launcher
// within 1.5x of the peer).
// Run with --benchmark_repetitions=N --benchmark_enable_random_interleaving=true;
// the medians are the figures.
#include <benchmark/benchmark.h>

#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_impl_sdl3.h>
#include <imgui_impl_sdlrenderer3.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "launcher/main/launcher_app.h"
#include "temp_dir/temp_dir.h"
#include "xvfb/xvfb.h"

namespace {

using namespace std::chrono_literals;
constexpr auto kMeasured = 2s;

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double WallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool Prepare(benchmark::State& state) {
    if (!ks::test::StartPrivateXvfb()) {
        state.SkipWithError("no Xvfb");
        return false;
    }
    setenv("SDL_RENDER_DRIVER", "software", 1);
    setenv("SDL_VIDEO_DRIVER", "x11", 1);
    return true;
}

void PushQuit() {
    SDL_Event quit{};
    quit.type = SDL_EVENT_QUIT;
    SDL_PushEvent(&quit);
}

struct Window {
    double cpu = 0, wall = 0;
    int frames = 0;
};

// Runs the launcher and measures kMeasured of it: after its first frame
// with the window hidden and minimised, else after its third frame.
Window RunLauncher(bool minimise) {
    ks::testing::TempWorkingDir folder("ks_launcher_bench");
    ks::LauncherRunHooks hooks;
    hooks.ui.show_intel_hint = [] { return false; };
    hooks.executable_path = [] { return (std::filesystem::current_path() / "launcher").string(); };
    std::atomic<int> frames{0};
    Window measured;
    std::thread timer;
    SDL_WindowID window_id = 0;
    hooks.on_frame_drawn = [&](SDL_Window* window, ks::LauncherUI&) {
        if (++frames != 3 && !(minimise && frames == 1)) return;
        if (minimise) {
            SDL_MinimizeWindow(window);
            SDL_HideWindow(window);
        }
        window_id = SDL_GetWindowID(window);
        timer = std::thread([&] {
            std::this_thread::sleep_for(200ms);  // let the state settle
            const int f0 = frames;
            const double c0 = ProcessCpuSeconds(), w0 = WallSeconds();
            if (minimise) {
                std::this_thread::sleep_for(kMeasured);
            } else {
                // The window draws while something happens: the pointer
                // moves over it all along.
                for (int i = 0; WallSeconds() - w0 < std::chrono::duration<double>(kMeasured).count(); ++i) {
                    SDL_Event motion{};
                    motion.type = SDL_EVENT_MOUSE_MOTION;
                    motion.motion.windowID = window_id;
                    motion.motion.x = static_cast<float>(100 + i % 50);
                    motion.motion.y = 5.0f;
                    SDL_PushEvent(&motion);
                    std::this_thread::sleep_for(8ms);
                }
            }
            measured.cpu = ProcessCpuSeconds() - c0;
            measured.wall = WallSeconds() - w0;
            measured.frames = frames - f0;
            PushQuit();
        });
    };
    char program[] = "launcher";
    char* argv[] = {program, nullptr};
    ks::RunLauncher(1, argv, hooks);
    if (timer.joinable()) timer.join();
    return measured;
}

void BM_LauncherIdleMinimised(benchmark::State& state) {
    if (!Prepare(state)) return;
    Window w;
    for (auto _ : state) w = RunLauncher(true);
    state.counters["cpu_share"] = w.cpu / w.wall;
    state.counters["frames"] = w.frames;
}

void BM_LauncherFrame(benchmark::State& state) {
    if (!Prepare(state)) return;
    Window w;
    for (auto _ : state) w = RunLauncher(false);
    state.counters["cpu_us_per_frame"] = w.frames ? w.cpu * 1e6 / w.frames : 0.0;
    state.counters["fps"] = w.frames / w.wall;
}

// The peer: a bare Dear ImGui loop on SDL's renderer drawing one window
// over the whole viewport (as the launcher's root window), with the same size, vertical sync and 16 ms pacing.
void BM_BareImGuiFrame(benchmark::State& state) {
    if (!Prepare(state)) return;
    Window w;
    for (auto _ : state) {
        SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD);
        SDL_Window* window = SDL_CreateWindow("Peer", 1280, 800, SDL_WINDOW_RESIZABLE);
        SDL_Renderer* renderer = SDL_CreateRenderer(window, nullptr);
        SDL_SetRenderVSync(renderer, 1);
        ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr;
        ImGui_ImplSDL3_InitForSDLRenderer(window, renderer);
        ImGui_ImplSDLRenderer3_Init(renderer);
        int frames = 0, f0 = 0;
        double c0 = 0, w0 = 0;
        for (bool running = true; running;) {
            const Uint64 start = SDL_GetTicks();
            SDL_Event event;
            while (SDL_PollEvent(&event)) ImGui_ImplSDL3_ProcessEvent(&event);
            ImGui_ImplSDLRenderer3_NewFrame();
            ImGui_ImplSDL3_NewFrame();
            ImGui::NewFrame();
            const ImGuiViewport* viewport = ImGui::GetMainViewport();
            ImGui::SetNextWindowPos(viewport->WorkPos);
            ImGui::SetNextWindowSize(viewport->WorkSize);
            ImGui::Begin("Peer", nullptr, ImGuiWindowFlags_NoDecoration);
            ImGui::Text("One window over the whole viewport, as the launcher's");
            ImGui::End();
            ImGui::Render();
            SDL_SetRenderDrawColorFloat(renderer, 0.094f, 0.094f, 0.094f, 1.0f);
            SDL_RenderClear(renderer);
            ImGui_ImplSDLRenderer3_RenderDrawData(ImGui::GetDrawData(), renderer);
            SDL_RenderPresent(renderer);
            const Uint64 spent = SDL_GetTicks() - start;
            if (spent < 16) SDL_Delay(static_cast<Uint32>(16 - spent));
            if (++frames == 10) {
                std::this_thread::sleep_for(200ms);
                f0 = frames;
                c0 = ProcessCpuSeconds();
                w0 = WallSeconds();
            } else if (frames > 10 && WallSeconds() - w0 >= 2.0) {
                w.cpu = ProcessCpuSeconds() - c0;
                w.wall = WallSeconds() - w0;
                w.frames = frames - f0;
                running = false;
            }
        }
        ImGui_ImplSDLRenderer3_Shutdown();
        ImGui_ImplSDL3_Shutdown();
        ImGui::DestroyContext();
        SDL_DestroyRenderer(renderer);
        SDL_DestroyWindow(window);
        SDL_Quit();
    }
    state.counters["cpu_us_per_frame"] = w.frames ? w.cpu * 1e6 / w.frames : 0.0;
    state.counters["fps"] = w.frames / w.wall;
}

BENCHMARK(BM_LauncherIdleMinimised)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LauncherFrame)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareImGuiFrame)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
