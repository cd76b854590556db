// The window thread "ks:window" and the window it publishes for the input
// bridge. The window lives until the process ends; closing it ends the
// process with exit code 0.
#pragma once

#include <string>

#include "gpu/shim/front/window_interface.h"

namespace Gpu {

/// Starts the detached window thread and returns once the window exists.
void StartWindowThread(u32 width, u32 height, const std::string& title);

/// The published window, or null before there is one.
Frontend::WindowInterface* CurrentWindow();

/// Publishes a window (null withdraws it) and wakes whoever waits for one.
void PublishWindow(Frontend::WindowInterface* window);

} // namespace Gpu
