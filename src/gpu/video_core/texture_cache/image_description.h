// Image descriptions made from guest sources. A texture descriptor (T#) is
// guest data: what it cannot mean (unknown tile modes, linear general
// layouts, a depth reading of a format without a depth twin, sample counts
// above 8, sizes past 32 bits) gives no description and a warning, never a
// stop; the caller then refuses the binding.
#pragma once

#include <optional>

#include "gpu/video_core/amdgpu/render_target.h"
#include "gpu/video_core/amdgpu/resource.h"
#include "gpu/video_core/texture_cache/image.h"

namespace VideoCore {

/// Recomputes the description's level layout, its guest size and the offset
/// of its first level from the other fields. False when the layout cannot
/// be computed; the description is then left unchanged.
bool UpdateSize(ImageInfo& info);

/// The depth image's description of the texels a colour description names
/// (an R16 or R32 texture read from a depth target's memory): the same with
/// the format promoted (D16, D32 float) and the depth trait; the description
/// itself when it is depth already; none for a format without a depth twin.
std::optional<ImageInfo> DepthTwinOf(const ImageInfo& info);

/// The description of the image a texture descriptor reads; with
/// `promote_depth`, the depth format of the same layout. `neo_mode` says the
/// console runs its enhanced configuration, whose alternate tiling a
/// descriptor may then select. Descriptions are memoised per thread (256
/// slots keyed by the descriptor's bytes and the two flags).
std::optional<ImageInfo> ImageInfoFromTexture(const AmdGpu::Image& tsharp, bool promote_depth,
                                              bool neo_mode = false);

/// A render target's size from the rasterizer: {u16 width, u16 height};
/// 0 means the size comes from the registers.
struct CbDbExtent {
    u16 width = 0;
    u16 height = 0;

    bool IsSet() const {
        return width != 0 || height != 0;
    }
};

/// The description of a colour target: one level, layers from the view's
/// slice maximum, the guest size from the pitch and slice registers.
std::optional<ImageInfo> ImageInfoFromColorBuffer(const AmdGpu::ColorBuffer& buffer,
                                                  CbDbExtent extent, bool neo_mode = false);

/// The Vulkan format of the depth target's image (and view): the planes a
/// draw renders (AmdGpu::DepthBuffer::HasDepth and HasStencil, by the read
/// or the write bases); a stencil-only target's is D32_SFLOAT_S8_UINT, whose
/// depth goes unused. Undefined for a Z format without a Vulkan format (2)
/// or a target with neither plane and no Z format.
vk::Format DepthTargetFormat(const AmdGpu::DepthBuffer& buffer, bool write_buffer);

/// The description of the depth target with `num_slices` layers. With
/// `write_buffer` the addresses are the write bases, else the read bases.
/// A target that renders its stencil plane alone is that plane: one byte
/// per element at the stencil base, in the stencil's tile mode
/// (`stencil_only`).
std::optional<ImageInfo> ImageInfoFromDepthBuffer(const AmdGpu::DepthBuffer& buffer,
                                                  u32 num_slices, u64 htile_address,
                                                  CbDbExtent extent, bool write_buffer);

/// The data format a description reads for a guest data format (formats
/// stored in reverse component order read as their twins).
AmdGpu::DataFormat RemapDataFormat(AmdGpu::DataFormat format);

/// The Vulkan format of a guest (data, number) format pair after both remaps.
vk::Format GuestSurfaceFormat(AmdGpu::DataFormat data, AmdGpu::NumberFormat number);

} // namespace VideoCore
