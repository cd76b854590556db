// The instance's format queries and the start-up format report.
#include "gpu/shim/log.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"

namespace Vulkan {

FormatFeatureFlags2 Instance::GetFormatFeatureFlags(vk::Format format) const {
    return FormatFeatures(format_properties, format);
}

bool Instance::IsFormatSupported(vk::Format format, FormatFeatureFlags2 flags) const {
    return IsFormatSupportedIn(format_properties, format, flags);
}

vk::Format Instance::GetSupportedFormat(vk::Format format, FormatFeatureFlags2 flags) const {
    return SupportedFormatIn(format_properties, format, flags);
}

// Must run once `format_properties` is filled, since the closing gap report reads that table.
void Instance::CollectImageFormatInfo() {
    // Asks whether a sampled BC1 image may be created so that uncompressed views can address its
    // blocks. Each 4x4 block takes 8 bytes, so a 256x256 image would appear as 64x64 texels of a
    // 64-bit format. Only the result code counts; the returned limits are discarded.
    const vk::PhysicalDeviceImageFormatInfo2 probe{
        .format = vk::Format::eBc1RgbaUnormBlock,
        .type = vk::ImageType::e2D,
        .tiling = vk::ImageTiling::eOptimal,
        .usage = vk::ImageUsageFlagBits::eSampled,
        .flags = vk::ImageCreateFlagBits::eBlockTexelViewCompatible,
    };
    vk::ImageFormatProperties2 result_props{};
    block_texel_view = physical_device.getImageFormatProperties2(&probe, &result_props,
                                                                 Dispatcher()) ==
                       vk::Result::eSuccess;
    LOG_INFO(Render_Vulkan, "Block Texel View support: {}", block_texel_view ? "Yes" : "No");
    LogFormatGaps(format_properties);
}

} // namespace Vulkan
