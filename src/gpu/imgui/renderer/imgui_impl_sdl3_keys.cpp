/*
 * Turns the two codes of an SDL key event into one Dear ImGui key by trying a scancode table, then
 * four arithmetic ranges, then a keycode table. The first match wins, and a key that none of them
 * knows comes out as ImGuiKey_None. Both tables are compile-time constants and no state is kept,
 * so calls need no order and no lock.
 */
#include "gpu/imgui/renderer/imgui_impl_sdl3_keys.h"

#include <array>
#include <utility>

namespace ImGui::Sdl {
namespace {

// The size must equal the number of entries. A missing entry would leave a zeroed pair, which
// matches SDL_SCANCODE_UNKNOWN and returns ImGuiKey_None before the keycode is looked at.
constexpr std::array<std::pair<SDL_Scancode, ImGuiKey>, 17> kKeypadKeys{{
    {SDL_SCANCODE_KP_DIVIDE, ImGuiKey_KeypadDivide},
    {SDL_SCANCODE_KP_MULTIPLY, ImGuiKey_KeypadMultiply},
    {SDL_SCANCODE_KP_MINUS, ImGuiKey_KeypadSubtract},
    {SDL_SCANCODE_KP_PLUS, ImGuiKey_KeypadAdd},
    {SDL_SCANCODE_KP_ENTER, ImGuiKey_KeypadEnter},
    {SDL_SCANCODE_KP_1, ImGuiKey_Keypad1},
    {SDL_SCANCODE_KP_2, ImGuiKey_Keypad2},
    {SDL_SCANCODE_KP_3, ImGuiKey_Keypad3},
    {SDL_SCANCODE_KP_4, ImGuiKey_Keypad4},
    {SDL_SCANCODE_KP_5, ImGuiKey_Keypad5},
    {SDL_SCANCODE_KP_6, ImGuiKey_Keypad6},
    {SDL_SCANCODE_KP_7, ImGuiKey_Keypad7},
    {SDL_SCANCODE_KP_8, ImGuiKey_Keypad8},
    {SDL_SCANCODE_KP_9, ImGuiKey_Keypad9},
    {SDL_SCANCODE_KP_0, ImGuiKey_Keypad0},
    {SDL_SCANCODE_KP_PERIOD, ImGuiKey_KeypadDecimal},
    {SDL_SCANCODE_KP_EQUALS, ImGuiKey_KeypadEqual},
}};

// Digits, letters and F1 to F24 are absent because KeyFromSdl computes them.
constexpr std::pair<SDL_Keycode, ImGuiKey> kKeys[] = {
    {SDLK_TAB, ImGuiKey_Tab},
    {SDLK_LEFT, ImGuiKey_LeftArrow},
    {SDLK_RIGHT, ImGuiKey_RightArrow},
    {SDLK_UP, ImGuiKey_UpArrow},
    {SDLK_DOWN, ImGuiKey_DownArrow},
    {SDLK_PAGEUP, ImGuiKey_PageUp},
    {SDLK_PAGEDOWN, ImGuiKey_PageDown},
    {SDLK_HOME, ImGuiKey_Home},
    {SDLK_END, ImGuiKey_End},
    {SDLK_INSERT, ImGuiKey_Insert},
    {SDLK_DELETE, ImGuiKey_Delete},
    {SDLK_BACKSPACE, ImGuiKey_Backspace},
    {SDLK_SPACE, ImGuiKey_Space},
    {SDLK_RETURN, ImGuiKey_Enter},
    {SDLK_ESCAPE, ImGuiKey_Escape},
    {SDLK_APOSTROPHE, ImGuiKey_Apostrophe},
    {SDLK_COMMA, ImGuiKey_Comma},
    {SDLK_MINUS, ImGuiKey_Minus},
    {SDLK_PERIOD, ImGuiKey_Period},
    {SDLK_SLASH, ImGuiKey_Slash},
    {SDLK_SEMICOLON, ImGuiKey_Semicolon},
    {SDLK_EQUALS, ImGuiKey_Equal},
    {SDLK_LEFTBRACKET, ImGuiKey_LeftBracket},
    {SDLK_BACKSLASH, ImGuiKey_Backslash},
    {SDLK_RIGHTBRACKET, ImGuiKey_RightBracket},
    {SDLK_GRAVE, ImGuiKey_GraveAccent},
    {SDLK_CAPSLOCK, ImGuiKey_CapsLock},
    {SDLK_SCROLLLOCK, ImGuiKey_ScrollLock},
    {SDLK_NUMLOCKCLEAR, ImGuiKey_NumLock},
    {SDLK_PRINTSCREEN, ImGuiKey_PrintScreen},
    {SDLK_PAUSE, ImGuiKey_Pause},
    {SDLK_LCTRL, ImGuiKey_LeftCtrl},
    {SDLK_LSHIFT, ImGuiKey_LeftShift},
    {SDLK_LALT, ImGuiKey_LeftAlt},
    {SDLK_LGUI, ImGuiKey_LeftSuper},
    {SDLK_RCTRL, ImGuiKey_RightCtrl},
    {SDLK_RSHIFT, ImGuiKey_RightShift},
    {SDLK_RALT, ImGuiKey_RightAlt},
    {SDLK_RGUI, ImGuiKey_RightSuper},
    {SDLK_APPLICATION, ImGuiKey_Menu},
    {SDLK_AC_BACK, ImGuiKey_AppBack},
    {SDLK_AC_FORWARD, ImGuiKey_AppForward},
};

} // namespace

// The keypad table has to come first: with Num Lock on, a keycode alone could not tell some keypad
// keys from their main-block twins.
ImGuiKey KeyFromSdl(SDL_Keycode keycode, SDL_Scancode scancode) {
    for (const auto& [code, key] : kKeypadKeys) {
        if (code == scancode) {
            return key;
        }
    }
    // Runs of keys whose codes and Dear ImGui keys are both consecutive.
    if (keycode >= SDLK_0 && keycode <= SDLK_9) {
        // SDLK_5 is 0x35 and SDLK_0 is 0x30, so the offset is 5 and the result ImGuiKey_5.
        return static_cast<ImGuiKey>(ImGuiKey_0 + (keycode - SDLK_0));
    }
    // SDL letter keycodes are the lower-case ASCII codes, so SDLK_D minus SDLK_A is 3 and gives
    // ImGuiKey_D.
    if (keycode >= SDLK_A && keycode <= SDLK_Z) {
        return static_cast<ImGuiKey>(ImGuiKey_A + (keycode - SDLK_A));
    }
    if (keycode >= SDLK_F1 && keycode <= SDLK_F12) {
        return static_cast<ImGuiKey>(ImGuiKey_F1 + (keycode - SDLK_F1));
    }
    // F13 needs its own range because SDL's codes jump between F12 and F13.
    if (keycode >= SDLK_F13 && keycode <= SDLK_F24) {
        return static_cast<ImGuiKey>(ImGuiKey_F13 + (keycode - SDLK_F13));
    }
    for (const auto& [code, key] : kKeys) {
        if (code == keycode) {
            return key;
        }
    }
    return ImGuiKey_None;
}

} // namespace ImGui::Sdl
