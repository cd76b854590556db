// SDL keys to Dear ImGui keys: keypad keys by scancode (their keycode
// changes with Num Lock), every other key by keycode.
#pragma once

#include <SDL3/SDL_keycode.h>
#include <SDL3/SDL_scancode.h>
#include <imgui.h>

namespace ImGui::Sdl {

/// ImGuiKey_None for a key without a Dear ImGui counterpart.
ImGuiKey KeyFromSdl(SDL_Keycode keycode, SDL_Scancode scancode);

} // namespace ImGui::Sdl
