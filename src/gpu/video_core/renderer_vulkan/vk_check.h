// The result check of the Vulkan layer: a lost device or surface ends the
// process through the runtime's stop (vk_loss_stop.h); anything else but
// success stops it with "vk::Result={}", or "Failed to {}: vk::Result={}"
// naming the operation.
#pragma once

#include "gpu/shim/assert.h"
#include "gpu/video_core/renderer_vulkan/vk_common.h"
#include "gpu/video_core/renderer_vulkan/vk_loss_stop.h"

namespace Vulkan {

inline void Check(vk::Result result) {
    if (IsLossResult(result)) {
        StopOnLoss("a Vulkan call", result);
    }
    ASSERT_MSG(result == vk::Result::eSuccess, "vk::Result={}", ResultName(result));
}

inline void Check(vk::Result result, const char* operation) {
    if (IsLossResult(result)) {
        StopOnLoss(operation, result);
    }
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to {}: vk::Result={}", operation,
               ResultName(result));
}

} // namespace Vulkan
