// The texts of Vulkan results and formats, from Vulkan-Hpp's text functions.
#include "gpu/video_core/renderer_vulkan/vk_common.h"

#include <vulkan/vulkan_to_string.hpp>

namespace Vulkan {

std::string ResultName(vk::Result result) {
    return vk::to_string(result);
}

std::string FormatName(vk::Format format) {
    return vk::to_string(format);
}

} // namespace Vulkan
