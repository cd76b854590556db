/*
 * Creates the Vulkan view through which a shader or a draw sees part of an image, and destroys it
 * with the object. The constructor narrows the usage, settles which format and aspect the request
 * means on this image, checks the view type and then creates and names the handle. The image's
 * backing must exist by then, since its handle and creation format are read from it.
 */
#include "gpu/video_core/texture_cache/image_view.h"

#include <algorithm>

#include "gpu/shim/assert.h"
#include "gpu/shim/log.h"
#include "gpu/video_core/renderer_vulkan/liverpool_formats.h"
#include "gpu/video_core/renderer_vulkan/liverpool_to_vk.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/renderer_vulkan/vk_object_name.h"
#include "gpu/video_core/texture_cache/image.h"

namespace VideoCore {
namespace {

using AmdGpu::CompSwizzle;

vk::ComponentSwizzle ToSwizzle(CompSwizzle swizzle) {
    switch (swizzle) {
    case CompSwizzle::Zero:
        return vk::ComponentSwizzle::eZero;
    case CompSwizzle::One:
        return vk::ComponentSwizzle::eOne;
    case CompSwizzle::Red:
        return vk::ComponentSwizzle::eR;
    case CompSwizzle::Green:
        return vk::ComponentSwizzle::eG;
    case CompSwizzle::Blue:
        return vk::ComponentSwizzle::eB;
    case CompSwizzle::Alpha:
        return vk::ComponentSwizzle::eA;
    }
    // Reached only by a value outside the six above. This call must not return, as no swizzle
    // follows it.
    Vulkan::LiverpoolToVK::ComponentSwizzleInvalid(static_cast<u32>(swizzle));
}

// Formats by which a request can mean the depth plane: the colour formats of the same texel size
// as well as the depth formats themselves. They count as such only on an image that has a depth
// aspect.
bool IsDepthReadFormat(vk::Format format) {
    return format == vk::Format::eR16Unorm || format == vk::Format::eR32Uint ||
           format == vk::Format::eR32Sfloat || format == vk::Format::eD16Unorm ||
           format == vk::Format::eD32Sfloat;
}

bool IsStencilReadFormat(vk::Format format) {
    return format == vk::Format::eR8Unorm || format == vk::Format::eR8Uint ||
           format == vk::Format::eS8Uint;
}

// Used for the debug name only; a mask with both planes is called "Depth".
const char* AspectName(vk::ImageAspectFlags aspect) {
    if (aspect & vk::ImageAspectFlagBits::eDepth) {
        return "Depth";
    }
    return aspect & vk::ImageAspectFlagBits::eStencil ? "Stencil" : "Color";
}

} // namespace

// The plain red, green, blue, alpha order becomes the default mapping, whose components are all
// eIdentity; any other order is translated channel by channel.
vk::ComponentMapping ToComponentMapping(const AmdGpu::CompMapping& mapping) {
    const AmdGpu::CompMapping identity{CompSwizzle::Red, CompSwizzle::Green, CompSwizzle::Blue,
                                       CompSwizzle::Alpha};
    if (mapping == identity) {
        return {};
    }
    return {ToSwizzle(mapping.r), ToSwizzle(mapping.g), ToSwizzle(mapping.b),
            ToSwizzle(mapping.a)};
}

// `info` keeps the request as it came, while `format` and `aspect` hold what the view was really
// made with, which can differ from it.
ImageView::ImageView(const Vulkan::Instance& instance, const ImageViewInfo& info_,
                     const Image& image)
    : info{info_}, device{instance.GetDevice()} {
    vk::ImageViewUsageCreateInfo usage_info{.usage = image.usage};
    // Vulkan wants a view's format to support each usage the view declares. Without the storage
    // bit, a format that cannot be a storage image can still be viewed.
    if (!info.storage) {
        usage_info.usage &= ~vk::ImageUsageFlagBits::eStorage;
    }
    const u32 last_level = u32{info.range.base_level} + info.range.level_count - 1;
    // The guest value counts 1/256 of a level, so 384 means 1.5. It is capped at the view's last
    // level, the highest minimum Vulkan accepts; base level 2 with 3 levels caps it at 4.
    vk::ImageViewMinLodCreateInfoEXT min_lod_info{
        .minLod = std::min(static_cast<float>(last_level), static_cast<float>(info.min_lod) / 256.0f)};
    if (info.min_lod != 0 && instance.IsImageViewMinLodSupported()) {
        usage_info.pNext = &min_lod_info;
    }

    format = info.format;
    aspect = image.aspect_mask;
    // A depth or stencil plane is viewed in the format its image was made in.
    const vk::Format made_in = image.backing->image.create_info.format;
    // On an image with both planes the requested format picks one: R32 reads depth, R8 reads
    // stencil. Vulkan demands the image's own format for such views. A format in neither list
    // keeps the image's whole aspect mask.
    if ((image.aspect_mask & vk::ImageAspectFlagBits::eDepth) && IsDepthReadFormat(format)) {
        format = made_in;
        aspect = vk::ImageAspectFlagBits::eDepth;
    }
    if ((image.aspect_mask & vk::ImageAspectFlagBits::eStencil) && IsStencilReadFormat(format)) {
        format = made_in;
        aspect = vk::ImageAspectFlagBits::eStencil;
    }
    format = instance.GetSupportedFormat(format, image.format_features);

    const auto view_type = ConvertImageViewType(info.type);
    ASSERT_MSG(view_type.has_value(), "Unknown image view type {}", static_cast<u32>(info.type));
    // Whatever is not 3D counts as Color2D here, 1D images included.
    const auto image_type = image.info.type == vk::ImageType::e3D ? AmdGpu::ImageType::Color3D
                                                                  : AmdGpu::ImageType::Color2D;
    // A mismatch is only logged; creation goes on with the requested type.
    if (!IsViewTypeCompatible(info.type, image_type)) {
        LOG_ERROR(Render_Vulkan, "image view type {} is incompatible with image type {}",
                  static_cast<u32>(info.type), static_cast<u32>(image_type));
    }
    // The chain runs from here to usage_info and, if set, to min_lod_info, so both locals must
    // live until createImageView returns.
    const vk::ImageViewCreateInfo create{
        .pNext = &usage_info,
        .image = image.backing->image.image,
        .viewType = *view_type,
        .format = format,
        .components = ToComponentMapping(info.mapping),
        .subresourceRange = {aspect, info.range.base_level, info.range.level_count,
                             info.range.base_layer, info.range.layer_count},
    };
    const vk::Result result =
        device.createImageView(&create, nullptr, &image_view, Vulkan::Dispatcher());
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create image view: {}",
               Vulkan::ResultName(result));
    // Levels and layers are named as first:last, both inclusive: base layer 2 with 3 layers reads
    // 2:4.
    Vulkan::SetObjectName(device, image_view, "ImageView {}x{}x{} {:#x}:{:#x} {}:{} {}:{} ({})",
                          image.info.width, image.info.height, image.info.depth,
                          image.info.guest_address, image.info.guest_size, info.range.base_level,
                          last_level, info.range.base_layer,
                          u32{info.range.base_layer} + info.range.layer_count - 1,
                          AspectName(aspect));
}

// Vulkan requires that submitted work using the view has finished before this runs.
ImageView::~ImageView() {
    if (image_view) {
        device.destroyImageView(image_view, nullptr, Vulkan::Dispatcher());
    }
}

} // namespace VideoCore
