/*
 * Turns the register words of a colour or depth target into image requests for the texture cache.
 * The raw words are first copied into a buffer record, from which the image info is parsed
 * together with the caller's extent. Where that parse yields nothing, the result is empty and no
 * view is built. Otherwise image and view info are both filled and marked ready, and the binding
 * type tells the cache which kind of target it is.
 */
#include "gpu/video_core/renderer_vulkan/rasterizer/target_descriptions.h"

#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer_registers.h"
#include "gpu/video_core/texture_cache/image_description.h"
#include "gpu/video_core/texture_cache/image_view_info.h"

namespace Vulkan {

// `index` must be a valid colour target, since it goes straight into the register number: base
// plus `index` strides.
AmdGpu::ColorBuffer ColorBufferAt(const AmdGpu::Regs& regs, u32 index) {
    AmdGpu::ColorBuffer buffer{};
    const u32 base = AmdGpu::Reg::CbColor0Base + AmdGpu::Reg::CbColorStride * index;
    for (u32 i = 0; i < buffer.words.size(); ++i) {
        buffer.words[i] = regs[base + i];
    }
    return buffer;
}

AmdGpu::DepthBuffer DepthBufferOf(const AmdGpu::Regs& regs) {
    AmdGpu::DepthBuffer buffer{};
    for (u32 i = 0; i < buffer.words.size(); ++i) {
        buffer.words[i] = regs[AmdGpu::Reg::DbZInfo + i];
    }
    return buffer;
}

std::optional<VideoCore::TextureCache::ImageDesc> ColorTargetDesc(const AmdGpu::Regs& regs,
                                                                  u32 index,
                                                                  AmdGpu::CbDbExtent extent) {
    const AmdGpu::ColorBuffer buffer = ColorBufferAt(regs, index);
    const auto info = VideoCore::ImageInfoFromColorBuffer(
        buffer, VideoCore::CbDbExtent{static_cast<u16>(extent.Width()),
                                      static_cast<u16>(extent.Height())});
    if (!info) {
        return std::nullopt;
    }
    VideoCore::TextureCache::ImageDesc desc{};
    desc.info = *info;
    desc.info_ready = true;
    desc.view_info = VideoCore::ViewInfoFromColorBuffer(buffer);
    desc.view_ready = true;
    desc.binding = VideoCore::TextureCache::BindingType::RenderTarget;
    return desc;
}

std::optional<VideoCore::TextureCache::ImageDesc> DepthTargetDesc(const AmdGpu::Regs& regs,
                                                                  AmdGpu::CbDbExtent extent,
                                                                  bool write_surfaces) {
    using namespace RasterizerRegs;
    const AmdGpu::DepthBuffer buffer = DepthBufferOf(regs);
    const u32 view = regs[DbDepthView];
    // SliceMax is the last slice, inclusive, so 5 means 6 slices. The HTILE base counts 256-byte
    // units and is widened before the shift, so 0x01000000 becomes 0x100000000 rather than 0.
    const auto info = VideoCore::ImageInfoFromDepthBuffer(
        buffer, SliceMax(view) + 1, u64{regs[DbHtileDataBase]} << 8,
        VideoCore::CbDbExtent{static_cast<u16>(extent.Width()), static_cast<u16>(extent.Height())},
        write_surfaces);
    if (!info) {
        return std::nullopt;
    }
    VideoCore::TextureCache::ImageDesc desc{};
    desc.info = *info;
    desc.info_ready = true;
    // The view's flag comes from the depth control register, independent of `write_surfaces`,
    // which goes only into the image info.
    desc.view_info =
        VideoCore::ViewInfoFromDepthBuffer(buffer, view, ((regs[DbDepthControl] >> 2) & 1) != 0);
    desc.view_ready = true;
    desc.is_depth = true;
    desc.binding = VideoCore::TextureCache::BindingType::DepthTarget;
    return desc;
}

} // namespace Vulkan
