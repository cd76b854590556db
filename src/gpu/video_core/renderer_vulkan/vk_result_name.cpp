// The text of a Vulkan result, from Vulkan-Hpp's text functions.
#include "gpu/video_core/renderer_vulkan/vk_common.h"

#include <vulkan/vulkan_to_string.hpp>

namespace Vulkan {

std::string ResultName(vk::Result result) {
    return vk::to_string(result);
}

} // namespace Vulkan
