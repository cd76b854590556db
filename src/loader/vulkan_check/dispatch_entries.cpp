// The one translation unit that sees Vulkan-Hpp's dispatcher layout.
#include "gpu/video_core/renderer_vulkan/vk_common.h"
#include "loader/vulkan_check/dispatch_refill.h"

namespace ks::loader {

// Pairs three Vulkan command names with the addresses of their slots in Vulkan-Hpp's default
// dispatcher. These are the slots themselves, not copies, so a pointer that fill_once stores
// through an entry takes effect in the dispatcher.
size_t default_dispatch_entries(DispatchEntry (&entries)[3]) {
    auto& d = VULKAN_HPP_DEFAULT_DISPATCHER;
    entries[0] = {"vkCmdSetVertexInputEXT", reinterpret_cast<VoidFunction*>(&d.vkCmdSetVertexInputEXT)};
    entries[1] = {"vkCmdSetColorWriteMaskEXT",
                  reinterpret_cast<VoidFunction*>(&d.vkCmdSetColorWriteMaskEXT)};
    entries[2] = {"vkCmdSetAttachmentFeedbackLoopEnableEXT",
                  reinterpret_cast<VoidFunction*>(&d.vkCmdSetAttachmentFeedbackLoopEnableEXT)};
    return 3;
}

} // namespace ks::loader
