// The window thread "ks:window" and the window it publishes for the input
// bridge. The window lives until the process ends; closing it ends the
// process with exit code 0.
#pragma once

#include <string>

#include "gpu/shim/front/window_interface.h"

namespace Frontend {
class WindowSDL;
}

namespace Gpu {

/// Starts the detached window thread and returns once the window exists.
void StartWindowThread(u32 width, u32 height, const std::string& title);

/// The published window, or null before there is one.
Frontend::WindowInterface* CurrentWindow();

/// The runtime's SDL window (size and native handles for the presenter and
/// its swapchain), or null before the window thread has made it.
Frontend::WindowSDL* RuntimeWindow();

/// Publishes a window (null withdraws it) and wakes whoever waits for one.
void PublishWindow(Frontend::WindowInterface* window);

} // namespace Gpu
