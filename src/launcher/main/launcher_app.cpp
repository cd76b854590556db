#include "launcher/main/launcher_app.h"

#include <imgui.h>
#include <imgui_impl_sdl3.h>
#include <imgui_impl_sdlrenderer3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/imgui_errors/imgui_errors.h"
#include "launcher/config/path_state.h"
#include "launcher/main/launcher_options.h"
#include "launcher/main/window_scale.h"
#include "launcher/ui_theme/ui_theme.h"
#include "platform/file_replace.h"

namespace ks {
namespace {

constexpr Uint32 kIdleWaitMs = 200;
// After an event, frames go on this long: Dear ImGui settles a focus move,
// a hover or a press over a few frames.
constexpr Uint64 kSettleMs = 500;
constexpr Uint64 kFramePaceMs = 16;
constexpr Uint64 kPaceStepMs = 2;  // how often the pacing wait looks for a key
constexpr Uint64 kFramePaceWhileRunningMs = 33;
constexpr int kScreenshotFrame = 3;

void PrintSdlFailure(const char* what) {
    std::fprintf(stderr, "[Launcher] %s failed: %s\n", what, SDL_GetError());
}

std::filesystem::path AppFolder(int argc, char** argv, std::string (*executable_path)()) {
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (argc < 1 || argv == nullptr || argv[0] == nullptr) return cwd;
    // argv[0] may be a bare name found on PATH: the real path comes first.
    std::string exe = executable_path();
    if (exe.empty()) exe = argv[0];
    return FindAppFolder(exe, cwd);
}

// One line on the error stream per faulty place in the interface, not one
// per frame it is drawn in.
void LogImGuiErrorOnce(const char* message, const char* file, int line) {
    static std::set<std::string> reported;
    const std::string where = std::string(file) + ":" + std::to_string(line);
    if (!reported.insert(where + " " + message).second) return;
    std::fprintf(stderr, "[Launcher] Interface error: %s (%s)\n", message, where.c_str());
}

void SetMinimumSize(SDL_Window* window, float scale) {
    const WindowSize min = MinimumWindowSize(scale);
    SDL_SetWindowMinimumSize(window, min.width, min.height);
}

// Everything the frame loop works on.
class FrameLoop {
public:
    FrameLoop(SDL_Window* window, SDL_Renderer* renderer, LauncherUI& ui,
              const LauncherOptions& options, float scale, const LauncherRunHooks& hooks)
        : window_(window), renderer_(renderer), ui_(ui), options_(options), scale_(scale),
          hooks_(hooks) {}

    // Runs until the window closes or the screenshot is taken; the exit code.
    int Run();

private:
    // Handles one event; false when it asks the loop to end.
    bool Handle(const SDL_Event& event);
    void Rescale(float scale);
    // Draws one frame; set when the loop must end after it.
    std::optional<int> DrawFrame();
    // Runs one frame of the interface without drawing it.
    void BuildUndrawnFrame();
    std::optional<int> TakeScreenshot();

    SDL_Window* window_;
    SDL_Renderer* renderer_;
    LauncherUI& ui_;
    const LauncherOptions& options_;
    float scale_;
    const LauncherRunHooks& hooks_;
    SDL_Texture* target_ = nullptr;
    int frame_count_ = 0;
};

bool FrameLoop::Handle(const SDL_Event& event) {
    ImGui_ImplSDL3_ProcessEvent(&event);
    const SDL_WindowID id = SDL_GetWindowID(window_);
    switch (event.type) {
    case SDL_EVENT_QUIT:
        return false;
    case SDL_EVENT_WINDOW_CLOSE_REQUESTED:
        return event.window.windowID != id;
    case SDL_EVENT_WINDOW_DISPLAY_SCALE_CHANGED:
        if (event.window.windowID == id && options_.forced_scale <= 0.0f) {
            const float scale = SDL_GetWindowDisplayScale(window_);
            if (scale > 0.0f && std::fabs(scale - scale_) > 0.01f) Rescale(scale);
        }
        return true;
    case SDL_EVENT_KEY_DOWN:
        if (!event.key.repeat) ui_.NotePhysicalKeyDown(static_cast<int>(event.key.scancode));
        return true;
    case SDL_EVENT_DROP_FILE:
        if (event.drop.data != nullptr) ui_.HandleFileDrop(event.drop.data);
        return true;
    default:
        return true;
    }
}

void FrameLoop::Rescale(float scale) {
    UITheme::LoadFonts(ImGui::GetIO(), scale);
    UITheme::ApplyStyle(scale);
    ImGui_ImplSDLRenderer3_DestroyDeviceObjects();
    ImGui_ImplSDLRenderer3_CreateDeviceObjects();
    ui_.SetScale(scale);
    SetMinimumSize(window_, scale);
    scale_ = scale;
}

std::optional<int> FrameLoop::TakeScreenshot() {
    // The image is made in memory, then written as the launcher writes every
    // file: whole or not at all, through the links at its path.
    SDL_Surface* surface = SDL_RenderReadPixels(renderer_, nullptr);
    SDL_IOStream* image = SDL_IOFromDynamicMem();
    // The stream grows by its chunk, each step a copy of all it holds: one
    // chunk the size of the whole image (headers and row padding included)
    // writes it without a copy.
    if (surface != nullptr && image != nullptr) {
        const Sint64 chunk = Sint64{surface->w} * surface->h * 4 + surface->h * 4 + 4096;
        SDL_SetNumberProperty(SDL_GetIOProperties(image), SDL_PROP_IOSTREAM_DYNAMIC_CHUNKSIZE_NUMBER, chunk);
    }
    std::string why;
    if (surface == nullptr || image == nullptr || !SDL_SaveBMP_IO(surface, image, false)) {
        why = SDL_GetError();
    } else {
        const Sint64 size = SDL_GetIOSize(image);
        const auto* bytes = static_cast<const char*>(
            SDL_GetPointerProperty(SDL_GetIOProperties(image), SDL_PROP_IOSTREAM_DYNAMIC_MEMORY_POINTER, nullptr));
        if (bytes == nullptr || size <= 0) {
            why = "no image was made";
        } else if (const std::error_code error = platform::ReplaceFileContents(
                       options_.dump_screenshot_path, std::string_view(bytes, static_cast<size_t>(size)),
                       {.through_links = true})) {
            // A link on the way that leads to nothing is named, not "no such file".
            std::string reason = OpenFailureReason(options_.dump_screenshot_path, error);
            why = options_.dump_screenshot_path + ": " + (reason.empty() ? ErrorWords(error) : reason);
        }
    }
    if (image != nullptr) SDL_CloseIO(image);
    if (surface != nullptr) SDL_DestroySurface(surface);
    if (!why.empty()) std::fprintf(stderr, "[Launcher] Screenshot failed: %s\n", why.c_str());
    return why.empty() ? 0 : 1;
}

void FrameLoop::BuildUndrawnFrame() {
    ImGui_ImplSDLRenderer3_NewFrame();
    ImGui_ImplSDL3_NewFrame();
    ImGui::NewFrame();
    ui_.Render();
    ImGui::EndFrame();
}

std::optional<int> FrameLoop::DrawFrame() {
    ImGui_ImplSDLRenderer3_NewFrame();
    ImGui_ImplSDL3_NewFrame();
    const bool screenshot = !options_.dump_screenshot_path.empty();
    if (screenshot && options_.explicit_size) {
        target_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_TARGET,
                                    options_.window_width, options_.window_height);
        if (target_ != nullptr && SDL_SetRenderTarget(renderer_, target_)) {
            ImGuiIO& io = ImGui::GetIO();
            io.DisplaySize = {static_cast<float>(options_.window_width),
                              static_cast<float>(options_.window_height)};
            io.DisplayFramebufferScale = {1.0f, 1.0f};
        } else if (target_ != nullptr) {
            SDL_DestroyTexture(target_);
            target_ = nullptr;
        }
    }
    ImGui::NewFrame();
    ui_.Render();
    ImGui::Render();
    const ImVec4 clear = UITheme::BgWindow();
    SDL_SetRenderDrawColorFloat(renderer_, clear.x, clear.y, clear.z, clear.w);
    SDL_RenderClear(renderer_);
    ImGui_ImplSDLRenderer3_RenderDrawData(ImGui::GetDrawData(), renderer_);

    std::optional<int> end;
    if (screenshot && ++frame_count_ == kScreenshotFrame) {
        end = TakeScreenshot();
    } else {
        if (target_ != nullptr) SDL_SetRenderTarget(renderer_, nullptr);
        SDL_RenderPresent(renderer_);
    }
    if (target_ != nullptr) {
        SDL_SetRenderTarget(renderer_, nullptr);
        SDL_DestroyTexture(target_);
        target_ = nullptr;
    }
    if (hooks_.on_frame_drawn) hooks_.on_frame_drawn(window_, ui_);
    return end;
}

int FrameLoop::Run() {
    bool rendered_once = false;
    bool prev_proc_running = false;
    const bool screenshot = !options_.dump_screenshot_path.empty();
    Uint64 settle_until = 0;     // frames go on until then after an event
    Uint64 last_drawn = 0;       // when the last frame was drawn
    uint64_t drawn_log_lines = 0;  // the console log's line count at the last frame
    bool drawn_preparing = false;  // whether the last frame showed a preparation running
    for (;;) {
        const Uint64 frame_start = SDL_GetTicks();
        bool running = true;
        bool had_event = false;
        bool had_key = false;
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            running = Handle(event) && running;
            had_event = true;
            had_key |= event.type == SDL_EVENT_KEY_DOWN || event.type == SDL_EVENT_KEY_UP;
        }
        if (!running) return 0;
        if (had_event) settle_until = frame_start + kSettleMs;

        const SDL_WindowFlags flags = SDL_GetWindowFlags(window_);
        const bool proc_running = ui_.IsProcessRunning();
        const bool visible =
            (flags & (SDL_WINDOW_OCCLUDED | SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) == 0;
        const bool game_in_front = proc_running && (flags & SDL_WINDOW_INPUT_FOCUS) == 0;
        // A shown window is drawn while what it shows can change: after
        // input, while the console grows or is on its way to its end (or to
        // the row it kept across a resize), a preparation runs (and once when
        // it has ended) or a text field shows its caret, when a dialog's
        // thread handed over a folder, and once in a while; otherwise the
        // loop sleeps.
        const uint64_t log_lines = ui_.Processes().AppendedLineCount();
        const bool preparing = ui_.IsPreparing();
        const bool changing = frame_start < settle_until || log_lines != drawn_log_lines || preparing ||
                              ui_.ConsoleSettling() || ui_.ViewsSettling() ||
                              preparing != drawn_preparing ||
                              ImGui::GetIO().WantTextInput || !ui_.PendingGamePath().empty() ||
                              frame_start - last_drawn >= hooks_.idle_redraw_ms;
        const bool draw = !rendered_once || screenshot || proc_running != prev_proc_running ||
                          (visible && !game_in_front && changing);
        if (!draw) {
            if (hooks_.on_idle_wait) hooks_.on_idle_wait(ui_);
            if (SDL_WaitEventTimeout(&event, kIdleWaitMs)) {
                if (!Handle(event)) return 0;
                settle_until = SDL_GetTicks() + kSettleMs;
            }
            continue;
        }
        rendered_once = true;
        drawn_log_lines = log_lines;
        drawn_preparing = preparing;
        last_drawn = frame_start;
        // A key read by Dear ImGui shows its effect (a focus move) in the
        // frame after: that one is built first, without being drawn.
        if (had_key && !screenshot) BuildUndrawnFrame();
        if (const std::optional<int> end = DrawFrame()) return *end;

        // The rest of the frame's time is waited out, unless a key comes.
        const Uint64 pace_end = frame_start + (proc_running ? kFramePaceWhileRunningMs : kFramePaceMs);
        while (SDL_GetTicks() < pace_end) {
            SDL_PumpEvents();
            if (SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_EVENT_KEY_DOWN, SDL_EVENT_KEY_UP) > 0) break;
            SDL_Delay(static_cast<Uint32>(std::min<Uint64>(kPaceStepMs, pace_end - SDL_GetTicks())));
        }
        prev_proc_running = proc_running;
    }
}

}  // namespace

int RunLauncher(int argc, char** argv, const LauncherRunHooks& hooks) {
    const std::filesystem::path app_dir = AppFolder(argc, argv, hooks.executable_path);
    std::vector<std::string_view> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    const LauncherOptions options = ParseLauncherOptions(args, std::cerr);

    if (!hooks.sdl.init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) {
        PrintSdlFailure("SDL_Init");
        return 1;
    }
    SDL_Window* window =
        hooks.sdl.create_window("Kestrane Launcher", options.window_width, options.window_height,
                                SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIGH_PIXEL_DENSITY);
    if (window == nullptr) {
        PrintSdlFailure("SDL_CreateWindow");
        SDL_Quit();
        return 1;
    }
    const float scale = ChooseUiScale(options.forced_scale, options.explicit_size,
                                      options.window_width, SDL_GetWindowDisplayScale(window));
    if (!options.explicit_size) {
        SDL_Rect bounds{};
        std::optional<WindowSize> usable;
        if (SDL_GetDisplayUsableBounds(SDL_GetDisplayForWindow(window), &bounds))
            usable = WindowSize{bounds.w, bounds.h};
        const WindowSize size = DefaultWindowSize(scale, usable);
        SDL_SetWindowSize(window, size.width, size.height);
        SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    }
    SetMinimumSize(window, scale);

    SDL_Renderer* renderer = hooks.sdl.create_renderer(window, nullptr);
    if (renderer == nullptr) {
        PrintSdlFailure("SDL_CreateRenderer");
        SDL_DestroyWindow(window);
        SDL_Quit();
        return 1;
    }
    SDL_SetRenderVSync(renderer, 1);
    SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    // Escape leaves the focus where it was: a cleared focus would leave Tab,
    // Enter and Space nothing to act on.
    io.ConfigNavEscapeClearFocusItem = false;
    io.IniFilename = nullptr;
    // A program embedding the launcher (its tests) may have chosen a handler.
    if (GetImGuiErrorHandler() == nullptr) SetImGuiErrorHandler(&LogImGuiErrorOnce);
    RouteImGuiErrors(io);
    UITheme::LoadFonts(io, scale);
    UITheme::ApplyStyle(scale);
    ImGui_ImplSDL3_InitForSDLRenderer(window, renderer);
    ImGui_ImplSDLRenderer3_Init(renderer);

    int exit_code = 0;
    {
        LauncherUI ui(app_dir, hooks.ui);
        ui.SetWindow(window);
        ui.SetInitialScroll(options.initial_scroll);
        ui.SetTab(options.initial_tab);
        ui.SetScale(scale > 0.0f ? scale : 1.0f);
        if (options.initial_tab == LauncherTab::Trophies) ui.RefreshTrophies();
        if (options.play_now) ui.SetAutoLaunch(true);
        if (hooks.on_started) hooks.on_started(window, ui);

        FrameLoop loop(window, renderer, ui, options, scale, hooks);
        exit_code = loop.Run();

        if (hooks.before_shutdown) hooks.before_shutdown(ui);
        ui.SaveConfig();
        ImGui_ImplSDLRenderer3_Shutdown();
        ImGui_ImplSDL3_Shutdown();
        ImGui::DestroyContext();
        SDL_DestroyRenderer(renderer);
        SDL_DestroyWindow(window);
        SDL_Quit();
    }  // the window object saves once more and ends a running runtime
    return exit_code;
}

}  // namespace ks
