// How a display buffer's pixel format is read into a frame: the format of
// the view over its texture-cache image, and whether its values are sRGB
// encoded in a linear format (the post-processing pass decodes them).
#pragma once

#include <optional>

#include "gpu/shim/types.h"
#include "gpu/video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

struct FrameViewFormat {
    vk::Format format = vk::Format::eUndefined;
    bool srgb_input = false;
};

/// The view format of a video-out pixel format; nothing for the formats a
/// frame cannot be made from (64-bit float buffers among them).
std::optional<FrameViewFormat> GetFrameViewFormat(u32 pixel_format);

} // namespace Vulkan
