/*
 * Recognises lost-surface and lost-device results and ends the process through the runtime's stop,
 * with one line naming the call involved.
 */
#include "gpu/video_core/renderer_vulkan/vk_loss_stop.h"

#include <string>

#include "runtime/registry/runtime_stop.h"

namespace Vulkan {

bool IsLossResult(vk::Result result) {
    return result == vk::Result::eErrorSurfaceLostKHR || result == vk::Result::eErrorDeviceLost;
}

void StopOnLostSurface(std::string_view call, vk::Result result) {
    const std::string name = ResultName(result);
    // A string_view need not end in a null character, so its length is passed along with the
    // pointer.
    runtime_stop_with(kLibraryStopCode, "STOP: the game's window can no longer be shown (%.*s: %s)\n",
                      static_cast<int>(call.size()), call.data(), name.c_str());
}

void StopOnLostDevice(std::string_view during) {
    runtime_stop_with(kLibraryStopCode, "STOP: the Vulkan device was lost (%.*s)\n",
                      static_cast<int>(during.size()), during.data());
}

void StopOnLoss(std::string_view call, vk::Result result) {
    // StopOnLostDevice() does not return, so the surface message is reached only for other
    // results.
    if (result == vk::Result::eErrorDeviceLost) {
        StopOnLostDevice(call);
    }
    StopOnLostSurface(call, result);
}

} // namespace Vulkan
