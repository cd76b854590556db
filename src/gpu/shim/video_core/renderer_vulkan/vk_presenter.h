// The presenter's frame record: one element of its ring of frame images.
// The host passes draw into a frame; the presenter owns and recycles it.
#pragma once

#include "gpu/shim/types.h"
#include "gpu/video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

struct Frame {
    u32 width = 0;  ///< pixel width of `image`
    u32 height = 0; ///< pixel height of `image`
    vk::Image image{};
    vk::ImageView image_view{}; ///< 2D colour view of `image`
};

} // namespace Vulkan
