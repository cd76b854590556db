// What one use of an image sees: its format, component mapping, range of
// levels and layers, minimum level of detail and whether it may write.
// Two uses with equal descriptions share one Vulkan view.
#pragma once

#include <optional>

#include "gpu/video_core/amdgpu/render_target.h"
#include "gpu/video_core/amdgpu/resource.h"
#include "gpu/video_core/renderer_vulkan/vk_common.h"
#include "gpu/video_core/texture_cache/subresource_range.h"

namespace VideoCore {

struct ImageViewInfo {
    AmdGpu::ImageType type = AmdGpu::ImageType::Color2D;
    vk::Format format = vk::Format::eR8G8B8A8Unorm;
    SubresourceRange range{};
    AmdGpu::CompMapping mapping{AmdGpu::CompSwizzle::Red, AmdGpu::CompSwizzle::Green,
                                AmdGpu::CompSwizzle::Blue, AmdGpu::CompSwizzle::Alpha};
    /// Minimum level of detail in 4.8 fixed point.
    u32 min_lod = 0;
    /// The use may write through the view (for depth targets: depth writes on).
    bool storage = false;

    bool operator==(const ImageViewInfo&) const = default;
};

/// The view a texture binding reads: `storage` for writable bindings (an
/// sRGB format then reads as UNORM, with the identity mapping), `depth` for
/// a depth reading, `arrayed` when the shader addresses layers. None, with a
/// warning, for a depth reading of a format without a depth twin and for
/// selectors that name no component.
std::optional<ImageViewInfo> ViewInfoFromTexture(const AmdGpu::Image& tsharp, bool storage,
                                                 bool depth, bool arrayed);

/// The view a colour target renders to. A slice start past the slice
/// maximum is clamped to the last layer, never wrapped.
ImageViewInfo ViewInfoFromColorBuffer(const AmdGpu::ColorBuffer& buffer);

/// The view a depth target renders to; `depth_view` is DB_DEPTH_VIEW (slice
/// start bits 0-10, slice maximum bits 13-23), `depth_write` the depth write
/// enable.
ImageViewInfo ViewInfoFromDepthBuffer(const AmdGpu::DepthBuffer& buffer, u32 depth_view,
                                      bool depth_write);

/// True when every selector is one of 0, 1 and 4..7 (2 and 3 name nothing).
bool IsValidMapping(const AmdGpu::CompMapping& mapping);

/// The Vulkan view type of a guest image type; None for values that name no
/// image type.
std::optional<vk::ImageViewType> ConvertImageViewType(AmdGpu::ImageType type);

/// Whether a view of `view_type` may be made on an image of `image_type`.
bool IsViewTypeCompatible(AmdGpu::ImageType view_type, AmdGpu::ImageType image_type);

} // namespace VideoCore
