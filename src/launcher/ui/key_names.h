#pragma once
// The binding names the Controls page records: SDL3's scancode names for
// Dear ImGui's keys, and the mouse and wheel names of the bindable actions.

#include <imgui.h>

#include <string>

namespace ks {

// SDL's name for the physical key `key`: a fixed correspondence for the
// keys a keyboard has in common, else Dear ImGui's name looked up in SDL.
// Empty for keys SDL has no name for (mouse and gamepad keys among them).
std::string BindingNameForKey(ImGuiKey key);

// The first of Dear ImGui's named keys, and one past the last, that the
// capture scans (the mouse keys inside the range are skipped by it).
inline constexpr ImGuiKey kFirstCaptureKey = ImGuiKey_Tab;
inline constexpr ImGuiKey kCaptureKeyEnd = static_cast<ImGuiKey>(ImGuiKey_ReservedForModSuper + 1);

inline constexpr const char* kMouseButtonNames[5] = {"Mouse Left", "Mouse Right", "Mouse Middle", "Mouse X1",
                                                     "Mouse X2"};

// What one frame of input means to a waiting binding slot.
struct CapturedInput {
    enum Kind { Nothing, Cancel, Name } kind = Nothing;
    std::string name;
};
// Reads the current frame's input: Escape (repeats count, or as
// `physical_key`) cancels; then a mouse button clicked (unless
// `ignore_mouse_buttons`, for a press on the page's own buttons), the wheel
// beyond 0.3 either way, `physical_key` (an SDL scancode the window saw go
// down, 0 for none: its name, whatever the keyboard layout calls the key),
// else the first named key pressed (no repeats) that has a name.
CapturedInput ReadCaptureInput(bool ignore_mouse_buttons, int physical_key = 0);

}  // namespace ks
