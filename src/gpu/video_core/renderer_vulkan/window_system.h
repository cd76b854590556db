// What the Vulkan back end needs to know of the game window: its window
// system and native handles. The window fills it when it is created; a
// headless run uses the default record.
#pragma once

#include <cstdint>

namespace Frontend {

enum class WindowSystemType : std::uint8_t {
    Headless = 0,
    Windows = 1,
    X11 = 2,
    Wayland = 3,
};

struct WindowSystemInfo {
    WindowSystemType type = WindowSystemType::Headless;
    /// The X11 Display* or Wayland display, else null.
    void* display_connection = nullptr;
    /// The Win32 window handle, the X11 window number or the Wayland surface.
    void* render_surface = nullptr;
};

} // namespace Frontend
