/*
 * Attaches debug names to Vulkan handles through the dispatcher's raw debug-utils entry point.
 */
#include "gpu/video_core/renderer_vulkan/vk_object_name.h"

#include "gpu/shim/log.h"
#include "gpu/video_core/renderer_vulkan/vk_platform.h"

namespace Vulkan {

// Returns silently while the instance flag is false or the function pointer is null, so callers
// need no check of their own; a failed call is only logged.
void SetObjectNameRaw(vk::Device device, vk::ObjectType type, u64 handle, const char* name) {
    auto& dld = Dispatcher();
    if (!IsDebugUtilsEnabled() || !dld.vkSetDebugUtilsObjectNameEXT) {
        return;
    }
    const VkDebugUtilsObjectNameInfoEXT info{
        .sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT,
        .pNext = nullptr,
        .objectType = static_cast<VkObjectType>(type),
        .objectHandle = handle,
        .pObjectName = name,
    };
    const auto result = static_cast<vk::Result>(
        dld.vkSetDebugUtilsObjectNameEXT(static_cast<VkDevice>(device), &info));
    if (result != vk::Result::eSuccess) {
        LOG_DEBUG(Render_Vulkan, "Could not set object debug name: {}", ResultName(result));
    }
}

} // namespace Vulkan
