// The result check of the Vulkan layer: anything but success stops the
// process with "vk::Result={}".
#pragma once

#include "gpu/shim/assert.h"
#include "gpu/video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

inline void Check(vk::Result result) {
    ASSERT_MSG(result == vk::Result::eSuccess, "vk::Result={}", ResultName(result));
}

} // namespace Vulkan
