// How a display buffer's pixel format is read into a frame: the format of
// the view over its texture-cache image, and whether its values are sRGB
// encoded in a linear format (the post-processing pass decodes them), and
// when the pass would store the game image's own bytes, so that a copy does.
#pragma once

#include <optional>

#include "gpu/shim/types.h"
#include "gpu/video_core/renderer_vulkan/host_passes/pp_pass.h"
#include "gpu/video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

struct FrameViewFormat {
    vk::Format format = vk::Format::eUndefined;
    bool srgb_input = false;
};

/// The view format of a video-out pixel format; nothing for the formats a
/// frame cannot be made from (64-bit float buffers among them).
std::optional<FrameViewFormat> GetFrameViewFormat(u32 pixel_format);

/// Whether the post-processing pass, drawing a game image read through
/// `view_format` into a frame of `frame_format`, would store the image's own
/// bytes: an sRGB view of the frame's byte layout decoded and encoded again
/// with gamma 1 (an exact round trip for every 8-bit value), no HDR word, no
/// sRGB decode word, at the same size. The alpha the pass reads is one, so a
/// copy differs there: only for frames whose alpha nobody sees.
bool PostProcessingKeepsBytes(vk::Format view_format, vk::Format frame_format,
                              const HostPasses::PostProcessingPass::Settings& settings,
                              vk::Extent2D game_size, vk::Extent2D frame_size);

} // namespace Vulkan
