#pragma once
// The launcher program: app folder, options, SDL window and renderer, Dear
// ImGui, the window object and the paced frame loop, until the window closes.

#include <SDL3/SDL.h>

#include <functional>

#include "launcher/ui/launcher_ui.h"
#include "platform/process.h"

namespace ks {

// The SDL calls whose failure ends the start-up (tests make them fail).
struct LauncherSdlCalls {
    bool (*init)(SDL_InitFlags) = &SDL_Init;
    SDL_Window* (*create_window)(const char*, int, int, SDL_WindowFlags) = &SDL_CreateWindow;
    SDL_Renderer* (*create_renderer)(SDL_Window*, const char*) = &SDL_CreateRenderer;
};

// Points where a test running the launcher in its own process looks in.
struct LauncherRunHooks {
    LauncherSdlCalls sdl;
    // The program's real path, where the app-folder rule starts.
    std::string (*executable_path)() = &platform::ExecutablePath;
    LauncherUIDeps ui;
    // After the window object is made, before the first frame.
    std::function<void(SDL_Window*, LauncherUI&)> on_started;
    // After each drawn frame.
    std::function<void(SDL_Window*, LauncherUI&)> on_frame_drawn;
    // Each time the loop, with nothing to draw, starts waiting for an event.
    std::function<void(LauncherUI&)> on_idle_wait;
    // A window that shows nothing new is still drawn this often (the game
    // folder's state, the trophies' progress, a feedback text that runs out).
    Uint64 idle_redraw_ms = 2000;
    // When the loop has ended, before the settings are saved.
    std::function<void(LauncherUI&)> before_shutdown;
};

// The whole program; returns its exit code: 0 after the window closed or the
// screenshot was written, 1 when SDL cannot start or the screenshot fails.
int RunLauncher(int argc, char** argv, const LauncherRunHooks& hooks = {});

}  // namespace ks
