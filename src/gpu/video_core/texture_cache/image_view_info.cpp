/*
 * Decodes the bit fields of guest texture, colour target and depth target descriptors into
 * ImageViewInfo values. A texture goes through format choice, optional depth promotion, layer and
 * level clamping, type reduction and selector checking, and either of two refusals on that path
 * ends it with no view. The two target decoders cannot refuse and share one helper for their
 * layers. The last two functions work on the resulting type alone, giving its Vulkan view type and
 * the image types it fits. Nothing is kept between calls, so equal descriptors and flags give
 * equal descriptions.
 */
#include "gpu/video_core/amdgpu/resource.h"
#include "gpu/video_core/texture_cache/image_view_info.h"

#include <algorithm>
#include <bit>

#include "gpu/shim/log.h"
#include "gpu/video_core/renderer_vulkan/liverpool_formats.h"
#include "gpu/video_core/texture_cache/image_description.h"

namespace VideoCore {
namespace {

using AmdGpu::ImageType;

using AmdGpu::detail::Bits;

// A target's layers run from the slice start to the slice maximum; a start
// past the maximum selects the last layer alone.
void SetTargetLayers(ImageViewInfo& view, u32 slice_start, u32 slice_max) {
    // Clamping the start first keeps the unsigned subtraction below from wrapping: start 2 with
    // maximum 5 gives base 2 and four layers, while start 5 with maximum 3 gives base 3 and one
    // layer.
    const u32 base = std::min(slice_start, slice_max);
    view.range.base_layer = static_cast<u16>(base);
    view.range.layer_count = static_cast<u16>(slice_max - base + 1);
    view.type = view.range.layer_count >= 2 ? ImageType::Color2DArray : ImageType::Color2D;
}

// Tests the raw number, since a selector copied from guest words can hold a value that has no
// meaning.
bool IsValidSelector(AmdGpu::CompSwizzle swizzle) {
    const auto value = static_cast<u32>(swizzle);
    return value == 0 || value == 1 || (value >= 4 && value <= 7);
}

} // namespace

bool IsValidMapping(const AmdGpu::CompMapping& mapping) {
    return IsValidSelector(mapping.r) && IsValidSelector(mapping.g) &&
           IsValidSelector(mapping.b) && IsValidSelector(mapping.a);
}

std::optional<ImageViewInfo> ViewInfoFromTexture(const AmdGpu::Image& tsharp, bool storage,
                                                 bool depth, bool arrayed) {
    ImageViewInfo view{};
    view.storage = storage;
    AmdGpu::NumberFormat number = tsharp.GetNumberFmt();
    // Vulkan devices rarely allow sRGB formats for storage images, so the number format is swapped
    // before the surface format is looked up.
    if (storage && number == AmdGpu::NumberFormat::Srgb) {
        number = AmdGpu::NumberFormat::Unorm;
    }
    view.format = GuestSurfaceFormat(tsharp.GetDataFmt(), number);
    if (depth) {
        // Only these three formats reach PromoteFormatToDepth; a depth reading of another format
        // ends here without a view.
        if (view.format != vk::Format::eR16Unorm && view.format != vk::Format::eR32Uint &&
            view.format != vk::Format::eR32Sfloat) {
            LOG_WARNING_ONCE(Render_Vulkan, "Texture view format {} has no depth reading; refused",
                        Vulkan::FormatName(view.format));
            return std::nullopt;
        }
        view.format = Vulkan::LiverpoolToVK::PromoteFormatToDepth(view.format);
    }

    const auto type = tsharp.GetType();
    const bool multisample = type == ImageType::Color2DMsaa || type == ImageType::Color2DMsaaArray;
    // The depth field holds the last index, hence the added one. A cube texture counts whole
    // cubes, so a field of 1 means two cubes and 12 layers, while a 3D texture has slices instead
    // of layers and counts as one.
    u32 total_layers = tsharp.DepthField() + 1;
    if (type == ImageType::Color3D) {
        total_layers = 1;
    } else if (type == ImageType::Cube) {
        total_layers *= 6;
    }
    // With this bit set the layer count is rounded up to a power of two, so 6 becomes 8 and 12
    // becomes 16. It has to happen before the clamps below, which use the count as their bound.
    if (((tsharp.words[3] >> 25) & 1) != 0) {
        total_layers = std::bit_ceil(total_layers);
    }
    const u32 base_array = Bits(tsharp.words[5], 0, 13);
    const u32 last_array = Bits(tsharp.words[5], 13, 13);
    const u32 base_layer = std::min(total_layers - 1, base_array);
    const u32 base_level = tsharp.BaseLevel();
    view.range.base_level = static_cast<u16>(base_level);
    view.range.base_layer = static_cast<u16>(std::min<u32>(base_layer, 0xFFFF));
    const u32 last_level = tsharp.LastLevel();
    // Base level 2 with last level 5 gives four levels. A last level below the base would wrap the
    // subtraction, so it gives one level, as does a multisampled texture.
    view.range.level_count =
        static_cast<u16>(multisample || last_level < base_level ? 1 : last_level + 1 - base_level);

    const bool array_type = type == ImageType::Color1DArray || type == ImageType::Color2DArray ||
                            type == ImageType::Color2DMsaaArray;
    u32 layer_count = 1;
    // Cubes take their layer range even when the shader does not address layers; other types need
    // both an array type and arrayed. With 12 layers, first 6 and last 11, the end is 12 and the
    // count 6. A first layer of 14 lies past that end, so the count is 1, which matches the base
    // layer already clamped to 11.
    if (type == ImageType::Cube || (array_type && arrayed)) {
        const u32 end = std::min(total_layers, last_array + 1);
        layer_count = end > base_array ? end - base_array : 1;
    }
    view.range.layer_count = static_cast<u16>(std::min<u32>(layer_count, 0xFFFF));

    view.type = type;
    // The layer count is 1 for these types here, so the plain type agrees with the range.
    if (!arrayed) {
        if (type == ImageType::Color1DArray) {
            view.type = ImageType::Color1D;
        } else if (type == ImageType::Color2DArray) {
            view.type = ImageType::Color2D;
        } else if (type == ImageType::Color2DMsaaArray) {
            view.type = ImageType::Color2DMsaa;
        }
    }
    view.min_lod = Bits(tsharp.words[1], 8, 12);
    // Vulkan wants the identity swizzle on storage images, so a writable view keeps the default
    // mapping and its selectors are not checked.
    if (!storage) {
        view.mapping = tsharp.DstSelect();
        if (!IsValidMapping(view.mapping)) {
            LOG_WARNING_ONCE(Render_Vulkan, "Texture selectors {:#x} name no component; refused",
                        Bits(tsharp.words[3], 0, 12));
            return std::nullopt;
        }
    }
    return view;
}

ImageViewInfo ViewInfoFromColorBuffer(const AmdGpu::ColorBuffer& buffer) {
    using W = AmdGpu::ColorBuffer::Word;
    ImageViewInfo view{};
    const u32 view_word = buffer.words[W::View];
    const bool linear_general = Bits(buffer.words[W::Info], 7, 1) != 0;
    // In the linear general case the start field is ignored but the maximum still counts, so a
    // maximum of 3 gives layers 0 to 3.
    SetTargetLayers(view, linear_general ? 0 : Bits(view_word, 0, 11), Bits(view_word, 13, 11));
    view.format = GuestSurfaceFormat(buffer.GetDataFmt(), buffer.GetNumberFmt());
    return view;
}

ImageViewInfo ViewInfoFromDepthBuffer(const AmdGpu::DepthBuffer& buffer, u32 depth_view,
                                      bool depth_write) {
    ImageViewInfo view{};
    view.format = DepthTargetFormat(buffer, false);
    // The flag takes part in the equality of descriptions, so one depth target with writes on and
    // with writes off needs two views.
    view.storage = depth_write;
    SetTargetLayers(view, Bits(depth_view, 0, 11), Bits(depth_view, 13, 11));
    return view;
}

// 1D types are viewed as 2D and cubes as 2D arrays with their faces as layers. The switch has no
// default, so a number that is no listed type falls through to the empty result.
std::optional<vk::ImageViewType> ConvertImageViewType(ImageType type) {
    switch (type) {
    case ImageType::Color1D:
    case ImageType::Color2D:
    case ImageType::Color2DMsaa:
        return vk::ImageViewType::e2D;
    case ImageType::Color3D:
        return vk::ImageViewType::e3D;
    case ImageType::Cube:
    case ImageType::Color1DArray:
    case ImageType::Color2DArray:
    case ImageType::Color2DMsaaArray:
        return vk::ImageViewType::e2DArray;
    }
    return std::nullopt;
}

// A 3D view needs a 3D image, while the other known types also fit a 3D one. The image type must
// be a plain 1D, 2D or 3D; an array, cube or multisampled type there gives false.
bool IsViewTypeCompatible(ImageType view_type, ImageType image_type) {
    if (view_type == ImageType::Color3D) {
        return image_type == ImageType::Color3D;
    }
    if (!ConvertImageViewType(view_type)) {
        return false;
    }
    return image_type == ImageType::Color1D || image_type == ImageType::Color2D ||
           image_type == ImageType::Color3D;
}

} // namespace VideoCore
