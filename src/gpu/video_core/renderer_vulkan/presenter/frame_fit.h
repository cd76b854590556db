// Sizes of frames and where they land in the window: the largest rectangle
// of the game's aspect inside a size, and the blit regions that put a frame
// into a swapchain image (aspect kept and centred, or stretched).
#pragma once

#include <optional>

#include "gpu/shim/types.h"
#include "gpu/video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

struct FrameSize {
    s32 width = 0;
    s32 height = 0;
    bool operator==(const FrameSize&) const = default;
};

/// The largest rectangle of `aspect` (width / height) inside width x height,
/// truncated, each side kept between 1 and `max_side`. Nothing when a side
/// is below 1 or the aspect is not a positive finite number.
std::optional<FrameSize> FitToAspect(s32 width, s32 height, f32 aspect, s32 max_side);

/// The source (0,0)-(sw,sh) drawn aspect-preserving and centred inside a
/// dw x dh destination. A degenerate size gives an empty destination region.
vk::ImageBlit MakeImageBlitFit(s32 src_width, s32 src_height, s32 dst_width, s32 dst_height);
/// The source stretched over the whole destination.
vk::ImageBlit MakeImageBlitStretch(s32 src_width, s32 src_height, s32 dst_width, s32 dst_height);
/// The source drawn into (x, y)-(x + dw, y + dh).
vk::ImageBlit MakeImageBlit(s32 src_width, s32 src_height, s32 dst_width, s32 dst_height,
                            s32 dst_x, s32 dst_y);
/// Whether the blit's destination region is the whole of `extent`.
bool CoversExtent(const vk::ImageBlit& blit, vk::Extent2D extent);
/// Colour aspect, level 0, layer 0, one layer.
vk::ImageSubresourceLayers MakeImageSubresourceLayers();
/// Whether the format's optimal tiling may be a blit destination.
bool CanBlitToSwapchain(vk::PhysicalDevice physical_device, vk::Format format);

} // namespace Vulkan
