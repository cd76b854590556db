// The records the scheduler keeps per command buffer for dynamic rendering
// and dynamic state. The scheduler owns one of each; a new session raises
// every dynamic-state flag and advances the epoch, because a new command
// buffer inherits no state.
#pragma once

#include "gpu/shim/types.h"
#include "gpu/video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

struct RenderingAttachment {
    VkImageView image_view = VK_NULL_HANDLE;
    u32 image_layout = 0;
    VkClearValue clear_value{};
    u32 clear = 0;
};

struct RenderState {
    RenderingAttachment color_attachments[8]{};
    struct {
        VkImageView image_view = VK_NULL_HANDLE;
        u32 image_layout = 0;
        VkClearValue clear_value{};
    } depth_attachment;
    u8 has_depth_attachment = 0;
    u8 depth_load_op = 0;
    u8 has_stencil_attachment = 0;
    u8 stencil_load_op = 0;
    u16 width = 0;
    u16 height = 0;
    u16 num_layers = 0;
    u16 num_color_attachments = 0;
};

struct DynamicState {
    /// One flag per dynamic state (bit n is state n).
    u32 dirty = 0;
    /// 1 at construction, one more for every session begun.
    u64 epoch = 1;
    u64 color_write_mask_skips = 0;

    void MarkAllDirty() {
        dirty = ~0u;
    }
};

} // namespace Vulkan
