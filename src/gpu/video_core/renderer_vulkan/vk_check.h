// The result check of the Vulkan layer: anything but success stops the
// process with "vk::Result={}", or "Failed to {}: vk::Result={}" naming the
// operation.
#pragma once

#include "gpu/shim/assert.h"
#include "gpu/video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

inline void Check(vk::Result result) {
    ASSERT_MSG(result == vk::Result::eSuccess, "vk::Result={}", ResultName(result));
}

inline void Check(vk::Result result, const char* operation) {
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to {}: vk::Result={}", operation,
               ResultName(result));
}

} // namespace Vulkan
