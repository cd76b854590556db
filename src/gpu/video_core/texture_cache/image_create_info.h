// What a guest image's Vulkan image is created for: its create flags, its
// usage, the format features its format must offer and its aspects, from
// the description and what the device supports. Pure, so that the rules can
// be checked without a device.
#pragma once

#include <string>

#include "gpu/shim/types.h"
#include "gpu/video_core/renderer_vulkan/format_table.h"
#include "gpu/video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {
class Instance;
}

namespace VideoCore {

struct ImageInfo;

/// The optional device abilities the creation rules look at.
struct ImageDeviceSupport {
    /// 2D views of 3D images.
    bool view_2d_of_3d = false;
    /// Uncompressed views of block-compressed images.
    bool block_texel_view = false;
    /// Storage images with more than one sample.
    bool multisample_storage = false;
    /// Attachments read by the same pass (feedback loops).
    bool feedback_loop = false;

    static ImageDeviceSupport Of(const Vulkan::Instance& instance);
};

struct ImageUse {
    vk::ImageCreateFlags flags;
    vk::ImageUsageFlags usage;
    vk::Flags<vk::FormatFeatureFlagBits2> format_features;
    vk::ImageAspectFlags aspect;
};

/// Block-compressed images are sampled, copied and written as storage;
/// depth images are sampled, copied and depth attachments; other images are
/// sampled, copied, colour attachments and (single-sample, or when the
/// device allows it) storage. Depth images keep the depth aspect (and
/// stencil when they have one) whatever their usage.
ImageUse ImageUseFor(const ImageInfo& info, const ImageDeviceSupport& support);

/// The Vulkan format the image of `info` is made in on a device with the
/// format features `table`. A depth image takes the format a pipeline names
/// for its depth attachment, by the one rule both ask (DepthTargetFormatIn:
/// a stand-in keeps a depth plane the image holds at its precision and
/// range; only a stencil-only target's unused depth may be coarser), and
/// Undefined when the device has none; any other image its format or the
/// first replacement with `use`'s features.
vk::Format ImageFormatIn(const Vulkan::FormatPropertiesMap& table, const ImageInfo& info,
                         const ImageUse& use);

/// The largest image the device can create for one format, type, usage and
/// flags: what vkGetPhysicalDeviceImageFormatProperties reports, and the
/// framebuffer size for attachments.
struct ImageLimits {
    vk::Extent3D max_extent;
    u32 max_mip_levels = 0;
    u32 max_array_layers = 0;
    u32 max_framebuffer_width = 0;
    u32 max_framebuffer_height = 0;
    /// The device has no format to make the image in (ImageFormatIn gave
    /// Undefined for a defined format).
    bool no_format = false;

    /// The limits for the Vulkan image `info` would get; the device's general
    /// image limits when it reports none for the combination.
    static ImageLimits Of(const Vulkan::Instance& instance, const ImageInfo& info);
};

/// Why the device cannot create the Vulkan image for `info` (with `usage`),
/// naming the first limit it passes; empty when it can.
std::string ImageBeyondLimits(const ImageInfo& info, vk::ImageUsageFlags usage,
                              const ImageLimits& limits);

} // namespace VideoCore
