// Image requests for the colour and depth targets the registers describe.
#pragma once

#include <optional>

#include "gpu/video_core/amdgpu/registers.h"
#include "gpu/video_core/amdgpu/render_target.h"
#include "gpu/video_core/texture_cache/texture_cache.h"

namespace Vulkan {

AmdGpu::ColorBuffer ColorBufferAt(const AmdGpu::Regs& regs, u32 index);
AmdGpu::DepthBuffer DepthBufferOf(const AmdGpu::Regs& regs);

/// Colour target `index` as a render-target request; none when the
/// registers describe no image the cache accepts.
std::optional<VideoCore::TextureCache::ImageDesc> ColorTargetDesc(const AmdGpu::Regs& regs,
                                                                  u32 index,
                                                                  AmdGpu::CbDbExtent extent);
/// The depth target with the read (`write_surfaces` false) or write bases.
std::optional<VideoCore::TextureCache::ImageDesc> DepthTargetDesc(const AmdGpu::Regs& regs,
                                                                  AmdGpu::CbDbExtent extent,
                                                                  bool write_surfaces);

/// SLICE_START and SLICE_MAX of a view register (bits 0..10 and 13..23).
inline u32 SliceStart(u32 view) {
    return view & 0x7FF;
}
inline u32 SliceMax(u32 view) {
    return (view >> 13) & 0x7FF;
}

} // namespace Vulkan
