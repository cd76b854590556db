/*
 * Turns a guest image description into the parameters of its Vulkan image and checks them against
 * the device. ImageUseFor works from the description and four support booleans alone;
 * ImageFormatIn picks a format from the features that use demands. ImageLimits::Of runs both, then
 * asks the driver about that exact combination, and ImageBeyondLimits words the first limit the
 * description passes. No image is created here and no state is kept between calls.
 */
#include "gpu/video_core/texture_cache/image_create_info.h"

#include <algorithm>
#include <bit>

#include <fmt/format.h>

#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/texture_cache/image.h"

namespace VideoCore {

ImageDeviceSupport ImageDeviceSupport::Of(const Vulkan::Instance& instance) {
    return {
        .view_2d_of_3d = instance.Is2dViewOf3dSupported(),
        .block_texel_view = instance.IsBlockTexelViewSupported(),
        .multisample_storage = instance.features.shaderStorageImageMultisample != VK_FALSE,
        .feedback_loop = instance.IsAttachmentFeedbackLoopLayoutSupported(),
    };
}

ImageUse ImageUseFor(const ImageInfo& info, const ImageDeviceSupport& support) {
    using Create = vk::ImageCreateFlagBits;
    using Usage = vk::ImageUsageFlagBits;
    using Feature = vk::FormatFeatureFlagBits2;
    ImageUse use{};
    // Mutable format allows views in formats other than the image's own. Extended usage lets the
    // image carry usage bits its own format does not support, as long as the views that use them
    // have a format that does.
    use.flags = Create::eMutableFormat | Create::eExtendedUsage;
    if (info.type == vk::ImageType::e3D) {
        // Lets a 2D or 2D array view select depth slices of the volume, as drawing into a slice
        // needs. The EXT flag below extends this to 2D views bound through descriptors and comes
        // from an extension, hence the support test.
        use.flags |= Create::e2DArrayCompatible;
        if (support.view_2d_of_3d) {
            use.flags |= Create::e2DViewCompatibleEXT;
        }
    }
    if (info.is_block_compressed && support.block_texel_view) {
        // Permits a view in an uncompressed format whose texel is as large as one block, so a 4 x
        // 4 block is read or written as a single texel.
        use.flags |= Create::eBlockTexelViewCompatible;
    }

    use.usage = Usage::eTransferSrc | Usage::eTransferDst | Usage::eSampled;
    if (info.is_block_compressed) {
        use.usage |= Usage::eStorage;
    } else if (info.is_depth) {
        use.usage |= Usage::eDepthStencilAttachment;
    } else {
        use.usage |= Usage::eColorAttachment;
        if (info.sample_count == 1 || support.multisample_storage) {
            use.usage |= Usage::eStorage;
        }
        if (support.feedback_loop) {
            use.usage |= Usage::eAttachmentFeedbackLoopEXT;
        }
    }

    // Only sampling, copying and attachment use constrain the choice of format. Storage and
    // feedback-loop usage add nothing here, so a format is not replaced merely because it lacks
    // storage support.
    use.format_features = Feature::eSampledImage | Feature::eTransferSrc | Feature::eTransferDst;
    if (use.usage & Usage::eColorAttachment) {
        use.format_features |= Feature::eColorAttachment;
    }
    if (use.usage & Usage::eDepthStencilAttachment) {
        // What the pipeline's depth format is chosen by as well.
        use.format_features = Vulkan::kDepthTargetFeatures;
    }

    use.aspect = vk::ImageAspectFlagBits::eColor;
    if (info.is_depth) {
        use.aspect = vk::ImageAspectFlagBits::eDepth;
        if (info.has_stencil) {
            use.aspect |= vk::ImageAspectFlagBits::eStencil;
        }
    }
    return use;
}

vk::Format ImageFormatIn(const Vulkan::FormatPropertiesMap& table, const ImageInfo& info,
                         const ImageUse& use) {
    if (use.usage & vk::ImageUsageFlagBits::eDepthStencilAttachment) {
        // Tested on the usage rather than on is_depth, so the branch taken here agrees with the
        // feature set ImageUseFor chose.
        return Vulkan::DepthTargetFormatIn(table, info.format, !info.stencil_only);
    }
    return Vulkan::SupportedFormatIn(table, info.format, use.format_features);
}

ImageLimits ImageLimits::Of(const Vulkan::Instance& instance, const ImageInfo& info) {
    const vk::PhysicalDeviceLimits& device = instance.properties.limits;
    // These general limits stay in force only if the driver query below fails. The 32 levels are a
    // loose bound, since a u32 extent has at most 32; ImageBeyondLimits also checks the chain the
    // extent really allows.
    ImageLimits limits{
        .max_extent = {device.maxImageDimension2D, device.maxImageDimension2D, 1},
        .max_mip_levels = 32,
        .max_array_layers = device.maxImageArrayLayers,
        .max_framebuffer_width = device.maxFramebufferWidth,
        .max_framebuffer_height = device.maxFramebufferHeight,
    };
    if (info.type == vk::ImageType::e3D) {
        limits.max_extent = {device.maxImageDimension3D, device.maxImageDimension3D,
                             device.maxImageDimension3D};
        // Vulkan 3D images have a single array layer; their slices count as depth.
        limits.max_array_layers = 1;
    }
    const ImageUse use = ImageUseFor(info, ImageDeviceSupport::Of(instance));
    const vk::Format format = ImageFormatIn(instance.GetFormatTable(), info, use);
    if (format == vk::Format::eUndefined && info.format != vk::Format::eUndefined) {
        // Without a format there is nothing to ask the driver. ImageBeyondLimits tests no_format
        // first, so the general numbers left in the struct are not compared.
        limits.no_format = true;
        return limits;
    }
    // The answer holds only for this combination, so the flags and usage have to be the ones the
    // image is created with. Framebuffer limits are not part of the answer and keep the values set
    // above.
    const vk::PhysicalDeviceImageFormatInfo2 query{
        .format = format,
        .type = info.type,
        .tiling = vk::ImageTiling::eOptimal,
        .usage = use.usage,
        .flags = use.flags,
    };
    vk::ImageFormatProperties2 properties{};
    if (instance.GetPhysicalDevice().getImageFormatProperties2(&query, &properties,
                                                               Vulkan::Dispatcher()) ==
        vk::Result::eSuccess) {
        const vk::ImageFormatProperties& reported = properties.imageFormatProperties;
        limits.max_extent = reported.maxExtent;
        limits.max_mip_levels = reported.maxMipLevels;
        limits.max_array_layers = reported.maxArrayLayers;
    }
    return limits;
}

std::string ImageBeyondLimits(const ImageInfo& info, vk::ImageUsageFlags usage,
                              const ImageLimits& limits) {
    const auto beyond = [](const char* what, u32 value, u32 limit) {
        return fmt::format("{} {} is above the device's limit of {}", what, value, limit);
    };
    if (limits.no_format) {
        return fmt::format("the device has no format for {} that keeps its depth and stencil "
                           "(a pipeline drawing into it is refused by the same rule)",
                           Vulkan::FormatName(info.format));
    }
    if (info.width > limits.max_extent.width) {
        return beyond("width", info.width, limits.max_extent.width);
    }
    if (info.height > limits.max_extent.height) {
        return beyond("height", info.height, limits.max_extent.height);
    }
    if (info.depth > limits.max_extent.depth) {
        return beyond("depth", info.depth, limits.max_extent.depth);
    }
    if (info.mip_count > limits.max_mip_levels) {
        return beyond("mip level count", info.mip_count, limits.max_mip_levels);
    }
    const u32 largest = std::max({info.width, info.height, info.depth, 1u});
    // A full chain halves the largest dimension down to 1: 256x64x1 gives bit_width(256) = 9
    // levels, so a mip_count of 10 is refused. The 1u above keeps the chain at one level for a
    // zero extent.
    const u32 chain = static_cast<u32>(std::bit_width(largest));
    if (info.mip_count > chain) {
        return fmt::format("mip level count {} is above the {} levels of a {}x{}x{} image",
                           info.mip_count, chain, info.width, info.height, info.depth);
    }
    if (info.layer_count > limits.max_array_layers) {
        return beyond("layer count", info.layer_count, limits.max_array_layers);
    }
    using Usage = vk::ImageUsageFlagBits;
    // The framebuffer limit can be lower than the image limit. With 32768 for images and 16384 for
    // framebuffers, a width of 20000 passes the checks above and is refused here, but only if the
    // usage includes an attachment bit.
    const bool attachment =
        static_cast<bool>(usage & (Usage::eColorAttachment | Usage::eDepthStencilAttachment |
                                   Usage::eInputAttachment | Usage::eTransientAttachment));
    if (attachment && info.width > limits.max_framebuffer_width) {
        return beyond("attachment width", info.width, limits.max_framebuffer_width);
    }
    if (attachment && info.height > limits.max_framebuffer_height) {
        return beyond("attachment height", info.height, limits.max_framebuffer_height);
    }
    return {};
}

} // namespace VideoCore
