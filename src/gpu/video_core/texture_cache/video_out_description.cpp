/*
 * Turns a guest's video-out buffer attributes into an image description, or nothing when they
 * cannot be used. The pixel format is resolved first, then the extent is checked, and only then is
 * the description filled and handed to UpdateSize, whose failure also refuses the buffer.
 */
#include "gpu/video_core/texture_cache/video_out_description.h"

#include "gpu/shim/log.h"
#include "gpu/video_core/amdgpu/tiling.h"
#include "gpu/video_core/texture_cache/image_description.h"

namespace VideoCore {

// Several guest values share one host format, so the result does not tell which value was given.
std::optional<vk::Format> ConvertPixelFormat(u32 pixel_format) {
    switch (pixel_format) {
    case 0x80000000u:
    case 0x80002200u:
        return vk::Format::eR8G8B8A8Srgb;
    case 0x88000000u:
    case 0x88060000u:
    case 0x88740000u:
        return vk::Format::eA2B10G10R10UnormPack32;
    default:
        return std::nullopt;
    }
}

std::optional<ImageInfo> ImageInfoFromVideoOut(const Libraries::VideoOut::BufferAttribute& attrib,
                                               u64 address) {
    const auto format = ConvertPixelFormat(static_cast<u32>(attrib.pixel_format));
    if (!format) {
        LOG_WARNING(Render_Vulkan, "Unknown format={:#x}; video-out buffer refused",
                    static_cast<u32>(attrib.pixel_format));
        return std::nullopt;
    }
    // Sides of exactly 0x8000 (32768) still pass; the bound also keeps the pitch rounding below
    // from overflowing.
    if (attrib.width == 0 || attrib.height == 0 || attrib.width > 0x8000 ||
        attrib.height > 0x8000) {
        LOG_WARNING(Render_Vulkan, "Video-out buffer of {}x{} refused", attrib.width,
                    attrib.height);
        return std::nullopt;
    }
    const bool tiled = attrib.tiling_mode == 0;
    // Mode 1 keeps the width as its pitch; other modes round up to 128, so a width of 1366 gives
    // 1493 / 128 = 11, a pitch of 1408. Both formats above take 32 bits a pixel.
    ImageInfo info{
        .format = *format,
        .width = attrib.width,
        .height = attrib.height,
        .guest_address = address,
        .pitch = attrib.tiling_mode == 1 ? attrib.width : (attrib.width + 127) / 128 * 128,
        .tile_mode = static_cast<u32>(tiled ? AmdGpu::TileMode::Display2DThin
                                            : AmdGpu::TileMode::DisplayLinearAligned),
        .element_bits = 32,
    };
    if (!UpdateSize(info)) {
        LOG_WARNING(Render_Vulkan, "Video-out buffer of {}x{} has no layout", attrib.width,
                    attrib.height);
        return std::nullopt;
    }
    return info;
}

} // namespace VideoCore
