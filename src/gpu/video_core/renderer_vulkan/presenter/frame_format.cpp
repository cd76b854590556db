/*
 * Maps video-out pixel formats to view formats, and decides when a plain copy can replace the
 * post-processing pass. Both are pure functions of their arguments.
 */
#include "gpu/video_core/renderer_vulkan/presenter/frame_format.h"

namespace Vulkan {

std::optional<FrameViewFormat> GetFrameViewFormat(u32 pixel_format) {
    switch (pixel_format) {
    case 0x80000000u: // A8R8G8B8Srgb
        return FrameViewFormat{vk::Format::eB8G8R8A8Srgb, false};
    case 0x80002200u: // A8B8G8R8Srgb
        return FrameViewFormat{vk::Format::eR8G8B8A8Srgb, false};
    // Vulkan has no sRGB format with 10-bit channels, so the view is UNORM and the flag asks for
    // the decode instead.
    case 0x88000000u: // A2R10G10B10Srgb
        return FrameViewFormat{vk::Format::eA2R10G10B10UnormPack32, true};
    case 0x88060000u: // A2R10G10B10
    case 0x88740000u: // A2R10G10B10Bt2020Pq
        return FrameViewFormat{vk::Format::eA2R10G10B10UnormPack32, false};
    default:
        return std::nullopt;
    }
}

bool PostProcessingKeepsBytes(vk::Format view_format, vk::Format frame_format,
                              const HostPasses::PostProcessingPass::Settings& settings,
                              vk::Extent2D game_size, vk::Extent2D frame_size) {
    const bool srgb_twin =
        (view_format == vk::Format::eB8G8R8A8Srgb && frame_format == vk::Format::eB8G8R8A8Unorm) ||
        (view_format == vk::Format::eR8G8B8A8Srgb && frame_format == vk::Format::eR8G8B8A8Unorm);
    // Two empty sizes are equal as well, hence the check that both sides are above zero.
    return srgb_twin && settings.gamma == 1.0f && settings.hdr == 0 && settings.srgb_input == 0 &&
           game_size == frame_size && game_size.width > 0 && game_size.height > 0;
}

} // namespace Vulkan
