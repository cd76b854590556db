// The overlay's SDL3 platform layer: SDL events become Dear ImGui input,
// each frame gets its delta time, mouse, cursor and gamepad state, and the
// clipboard and the text-input area go through SDL.
//
// Threads: ProcessEvent on the window thread, NewFrame (and the IME call
// inside the frame) on the present thread, both under the overlay lock.
// Text-input calls are queued to SDL's main thread (the window thread)
// without waiting and run at its next event pump.
#pragma once

#include "gpu/shim/types.h"

struct SDL_Window;
struct SDL_Gamepad;
union SDL_Event;

namespace ImGui::Sdl {

enum class GamepadMode : u32 {
    AutoFirst = 0,
    AutoAll = 1,
    Manual = 2,
};

bool Init(SDL_Window* window);
void Shutdown();
/// Whether the event was used.
bool ProcessEvent(const SDL_Event* event);
void NewFrame(bool is_reusing_frame);
/// Re-reads the window size into the display size.
void OnResize();
void SetGamepadMode(GamepadMode mode, SDL_Gamepad** manual_gamepads = nullptr,
                    int manual_count = 0);
void CloseGamepads();

} // namespace ImGui::Sdl
