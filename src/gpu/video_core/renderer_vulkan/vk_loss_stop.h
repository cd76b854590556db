// What ends the process when the screen or the GPU is gone: a lost surface
// (the X server went away, or the window with it), a lost device. Nothing
// drawn from then on can be shown, so the runtime stops with one "STOP: "
// line and the library-stop code, as it does when the window system's
// connection is lost; never an assertion with a crash dump.
#pragma once

#include <string_view>

#include "gpu/video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

/// Whether a result says the surface or the device is gone.
bool IsLossResult(vk::Result result);

/// Stops through the runtime's stop: "STOP: the game's window can no longer
/// be shown (<call>: <result>)".
[[noreturn]] void StopOnLostSurface(std::string_view call, vk::Result result);

/// Stops through the runtime's stop: "STOP: the Vulkan device was lost
/// (<during>)".
[[noreturn]] void StopOnLostDevice(std::string_view during);

/// The one of the two that fits a loss result.
[[noreturn]] void StopOnLoss(std::string_view call, vk::Result result);

} // namespace Vulkan
