// The presenter's frame record: one element of its ring of frame images.
// The host passes draw into a frame; the presenter owns and recycles it.
#pragma once

#include "gpu/shim/types.h"
#include "gpu/video_core/renderer_vulkan/vk_common.h"

struct VmaAllocation_T;

namespace Vulkan {

struct Frame {
    u32 width = 0;  ///< pixel width of `image`
    u32 height = 0; ///< pixel height of `image`
    VmaAllocation_T* allocation = nullptr;
    vk::Image image{};            ///< null until first made
    vk::ImageView image_view{};   ///< 2D colour view of `image`
    vk::Fence present_done{};     ///< signalled when its last presentation finished
    vk::Semaphore ready_semaphore{}; ///< timeline of the scheduler that rendered it last
    u64 ready_tick = 0;           ///< the value of ready_semaphore that marks it rendered
    /// The layout its last recorded work leaves `image` in: GENERAL, or
    /// TRANSFER_DST_OPTIMAL after a copy until the present takes it from there.
    vk::ImageLayout layout = vk::ImageLayout::eUndefined;
    vk::Format format{};          ///< the format `image` was made with
    bool hdr = false;             ///< the swapchain's HDR state when `image` was made
    u8 index = 0;                 ///< position in the ring
};

} // namespace Vulkan
