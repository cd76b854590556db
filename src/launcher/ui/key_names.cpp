/*
 * Names keys for the binding slots and decides what one frame of input means to a slot that is
 * waiting. BindingNameForKey goes from a Dear ImGui key to an SDL scancode and from there to SDL's
 * name, trying consecutive ranges, then a table, then a lookup by Dear ImGui's own key name.
 * ReadCaptureInput tests its input sources in a fixed order and returns at the first hit; its last
 * resort, a scan of Dear ImGui's keys, goes through BindingNameForKey. Neither keeps state between
 * calls, so a capture has to be read in every frame the slot waits.
 */
#include "launcher/ui/key_names.h"

#include <SDL3/SDL_scancode.h>
#include <SDL3/SDL_keyboard.h>

namespace ks {
namespace {

// One row ties a Dear ImGui key to the SDL scancode at the same place on the keyboard. A row is
// needed where the two libraries spell a name differently, such as LeftArrow and Left.
struct KeyPair {
    ImGuiKey key;
    SDL_Scancode scancode;
};

// The keys every keyboard shares, by position; letters, digits, F1-F12 and
// the keypad digits are ranges below.
constexpr KeyPair kFixedKeys[] = {
    {ImGuiKey_Tab, SDL_SCANCODE_TAB},
    {ImGuiKey_LeftArrow, SDL_SCANCODE_LEFT},
    {ImGuiKey_RightArrow, SDL_SCANCODE_RIGHT},
    {ImGuiKey_UpArrow, SDL_SCANCODE_UP},
    {ImGuiKey_DownArrow, SDL_SCANCODE_DOWN},
    {ImGuiKey_PageUp, SDL_SCANCODE_PAGEUP},
    {ImGuiKey_PageDown, SDL_SCANCODE_PAGEDOWN},
    {ImGuiKey_Home, SDL_SCANCODE_HOME},
    {ImGuiKey_End, SDL_SCANCODE_END},
    {ImGuiKey_Insert, SDL_SCANCODE_INSERT},
    {ImGuiKey_Delete, SDL_SCANCODE_DELETE},
    {ImGuiKey_Backspace, SDL_SCANCODE_BACKSPACE},
    {ImGuiKey_Space, SDL_SCANCODE_SPACE},
    {ImGuiKey_Enter, SDL_SCANCODE_RETURN},
    {ImGuiKey_LeftCtrl, SDL_SCANCODE_LCTRL},
    {ImGuiKey_LeftShift, SDL_SCANCODE_LSHIFT},
    {ImGuiKey_LeftAlt, SDL_SCANCODE_LALT},
    {ImGuiKey_LeftSuper, SDL_SCANCODE_LGUI},
    {ImGuiKey_RightCtrl, SDL_SCANCODE_RCTRL},
    {ImGuiKey_RightShift, SDL_SCANCODE_RSHIFT},
    {ImGuiKey_RightAlt, SDL_SCANCODE_RALT},
    {ImGuiKey_RightSuper, SDL_SCANCODE_RGUI},
    {ImGuiKey_Menu, SDL_SCANCODE_APPLICATION},
    {ImGuiKey_0, SDL_SCANCODE_0},
    {ImGuiKey_Apostrophe, SDL_SCANCODE_APOSTROPHE},
    {ImGuiKey_Comma, SDL_SCANCODE_COMMA},
    {ImGuiKey_Minus, SDL_SCANCODE_MINUS},
    {ImGuiKey_Period, SDL_SCANCODE_PERIOD},
    {ImGuiKey_Slash, SDL_SCANCODE_SLASH},
    {ImGuiKey_Semicolon, SDL_SCANCODE_SEMICOLON},
    {ImGuiKey_Equal, SDL_SCANCODE_EQUALS},
    {ImGuiKey_LeftBracket, SDL_SCANCODE_LEFTBRACKET},
    {ImGuiKey_Backslash, SDL_SCANCODE_BACKSLASH},
    {ImGuiKey_RightBracket, SDL_SCANCODE_RIGHTBRACKET},
    {ImGuiKey_GraveAccent, SDL_SCANCODE_GRAVE},
    {ImGuiKey_CapsLock, SDL_SCANCODE_CAPSLOCK},
    {ImGuiKey_ScrollLock, SDL_SCANCODE_SCROLLLOCK},
    {ImGuiKey_NumLock, SDL_SCANCODE_NUMLOCKCLEAR},
    {ImGuiKey_PrintScreen, SDL_SCANCODE_PRINTSCREEN},
    {ImGuiKey_Pause, SDL_SCANCODE_PAUSE},
    {ImGuiKey_Keypad0, SDL_SCANCODE_KP_0},
    {ImGuiKey_KeypadDecimal, SDL_SCANCODE_KP_PERIOD},
    {ImGuiKey_KeypadDivide, SDL_SCANCODE_KP_DIVIDE},
    {ImGuiKey_KeypadMultiply, SDL_SCANCODE_KP_MULTIPLY},
    {ImGuiKey_KeypadSubtract, SDL_SCANCODE_KP_MINUS},
    {ImGuiKey_KeypadAdd, SDL_SCANCODE_KP_PLUS},
    {ImGuiKey_KeypadEnter, SDL_SCANCODE_KP_ENTER},
    {ImGuiKey_KeypadEqual, SDL_SCANCODE_KP_EQUALS},
};

int Offset(ImGuiKey key, ImGuiKey first) { return static_cast<int>(key) - static_cast<int>(first); }
bool InRange(ImGuiKey key, ImGuiKey first, ImGuiKey last) { return key >= first && key <= last; }
// C++ does not turn an int back into an enum by itself, hence the casts. The result is only
// meaningful while the scancodes from `base` on are consecutive.
SDL_Scancode Plus(SDL_Scancode base, int by) { return static_cast<SDL_Scancode>(static_cast<int>(base) + by); }

// The range steps rely on both enums listing these keys in the same unbroken order. ImGuiKey_F5,
// for example, lies 4 after ImGuiKey_F1 and gives SDL_SCANCODE_F1 + 4, which is F5.
SDL_Scancode FixedScancode(ImGuiKey key) {
    // SDL numbers the digit rows 1..9 then 0; Dear ImGui 0..9.
    if (InRange(key, ImGuiKey_1, ImGuiKey_9)) return Plus(SDL_SCANCODE_1, Offset(key, ImGuiKey_1));
    // SDL puts keypad 0 after keypad 9 as well, so the range starts at 1 and Keypad0 has its own
    // row in the table.
    if (InRange(key, ImGuiKey_Keypad1, ImGuiKey_Keypad9)) return Plus(SDL_SCANCODE_KP_1, Offset(key, ImGuiKey_Keypad1));
    if (InRange(key, ImGuiKey_A, ImGuiKey_Z)) return Plus(SDL_SCANCODE_A, Offset(key, ImGuiKey_A));
    if (InRange(key, ImGuiKey_F1, ImGuiKey_F12)) return Plus(SDL_SCANCODE_F1, Offset(key, ImGuiKey_F1));
    for (const KeyPair& pair : kFixedKeys)
        if (pair.key == key) return pair.scancode;
    // Unknown is not yet a failure: BindingNameForKey then tries the lookup by name.
    return SDL_SCANCODE_UNKNOWN;
}

}  // namespace

std::string BindingNameForKey(ImGuiKey key) {
    SDL_Scancode scancode = FixedScancode(key);
    if (scancode == SDL_SCANCODE_UNKNOWN) {
        // Modifier flags and other values outside the named keys are turned away before Dear ImGui
        // is asked for a name.
        if (key < ImGuiKey_NamedKey_BEGIN || key >= ImGuiKey_NamedKey_END) return {};
        // The mouse keys lie inside the named range, but their binding names come from
        // kMouseButtonNames.
        if (InRange(key, ImGuiKey_MouseLeft, ImGuiKey_MouseWheelY)) return {};
        const char* imgui_name = ImGui::GetKeyName(key);
        if (imgui_name == nullptr || *imgui_name == '\0') return {};
        // Reaches keys that neither a range nor the table covers, where both libraries use the
        // same name: F13 is past the F1-F12 range and is found here as "F13".
        scancode = SDL_GetScancodeFromName(imgui_name);
        if (scancode == SDL_SCANCODE_UNKNOWN) return {};
    }
    const char* name = SDL_GetScancodeName(scancode);
    return name != nullptr ? std::string(name) : std::string();
}

CapturedInput ReadCaptureInput(bool ignore_mouse_buttons, int physical_key) {
    // Tested before everything else; further down, a physical Escape would be recorded as a key
    // name instead of cancelling.
    if (ImGui::IsKeyPressed(ImGuiKey_Escape, true) || physical_key == SDL_SCANCODE_ESCAPE)
        return {CapturedInput::Cancel, {}};
    if (!ignore_mouse_buttons)
        for (int button = 0; button < 5; ++button)
            if (ImGui::IsMouseClicked(button)) return {CapturedInput::Name, kMouseButtonNames[button]};
    const float wheel = ImGui::GetIO().MouseWheel;
    // A full notch of 1.0 binds the wheel, while a drift of 0.2 is passed over and the keys are
    // still examined.
    if (wheel > 0.3f) return {CapturedInput::Name, "Wheel Up"};
    if (wheel < -0.3f) return {CapturedInput::Name, "Wheel Down"};
    // The bounds exclude 0, which means no key, and keep the cast inside SDL's scancodes. A
    // scancode without a name falls through to the scan below.
    if (physical_key > SDL_SCANCODE_UNKNOWN && physical_key < SDL_SCANCODE_COUNT) {
        const char* name = SDL_GetScancodeName(static_cast<SDL_Scancode>(physical_key));
        if (name != nullptr && *name != '\0') return {CapturedInput::Name, name};
    }
    for (int k = kFirstCaptureKey; k < kCaptureKeyEnd; ++k) {
        const auto key = static_cast<ImGuiKey>(k);
        // Without repeats, a key already held down when the slot began to wait is not taken as the
        // new binding.
        if (InRange(key, ImGuiKey_MouseLeft, ImGuiKey_MouseWheelY) || !ImGui::IsKeyPressed(key, false)) continue;
        if (key == ImGuiKey_Escape) return {CapturedInput::Cancel, {}};
        std::string name = BindingNameForKey(key);
        // A pressed key without a name does not end the scan, so another key pressed in the same
        // frame can still be taken.
        if (!name.empty()) return {CapturedInput::Name, std::move(name)};
    }
    return {};
}

}  // namespace ks
