// The lists of guest surface and depth formats with their Vulkan formats and
// the format features the system expects the device to offer for each.
#pragma once

#include <array>
#include <span>

#include "gpu/shim/types.h"
#include "gpu/video_core/amdgpu/pixel_format.h"
#include "gpu/video_core/amdgpu/render_target.h"
#include "gpu/video_core/renderer_vulkan/vk_common.h"

namespace Vulkan::LiverpoolToVK {

using FeatureFlags = vk::Flags<vk::FormatFeatureFlagBits2>;

/// Expected-feature sets of the lists.
namespace FeatureSet {
inline constexpr FeatureFlags General{0x18000C0C3ull};
inline constexpr FeatureFlags Vertex{0xC041ull};
inline constexpr FeatureFlags Target{0xC081ull};
inline constexpr FeatureFlags Sampled{0xC001ull};
inline constexpr FeatureFlags Packed{0x18000C083ull};
inline constexpr FeatureFlags Depth{0x200ull};
} // namespace FeatureSet

struct SurfaceFormatInfo {
    u32 data_format;
    u32 number_format;
    vk::Format vk_format;
    FeatureFlags flags;
};

struct DepthFormatInfo {
    u32 z_format;
    u32 stencil_format;
    vk::Format vk_format;
    FeatureFlags flags;
};

/// The 80 surface rows, in ascending order of data format, then number format.
std::span<const SurfaceFormatInfo> SurfaceFormats();

/// The 6 depth rows.
std::span<const DepthFormatInfo> DepthFormats();

/// The surface rows as a dense table, element data format * 16 + number
/// format; Undefined for every pair without a row. Built once from the list.
extern const std::array<vk::Format, AmdGpu::NUM_DATA_FORMATS * AmdGpu::NUM_NUMBER_FORMATS>
    surface_format_table;

/// Logs "Unknown data_format={} and num_format={}" at error level.
void ReportUnknownSurfaceFormat(u32 data_format, u32 number_format);

/// The Vulkan format of a surface pair; Undefined, with the error message
/// unless the data format is FormatInvalid, when the pair has none or a value
/// is out of range.
inline vk::Format SurfaceFormat(AmdGpu::DataFormat data_format,
                                AmdGpu::NumberFormat number_format) {
    const auto data = static_cast<u32>(data_format);
    const auto number = static_cast<u32>(number_format);
    if (data < AmdGpu::NUM_DATA_FORMATS && number < AmdGpu::NUM_NUMBER_FORMATS) {
        const vk::Format format = surface_format_table[data * AmdGpu::NUM_NUMBER_FORMATS + number];
        if (data == 0 || format != vk::Format::eUndefined) {
            return format;
        }
    }
    ReportUnknownSurfaceFormat(data, number);
    return vk::Format::eUndefined;
}

/// The Vulkan format of a depth target; a pair without a row (z format 2)
/// stops with "Unknown z_format={} and stencil_format={}".
vk::Format DepthFormat(AmdGpu::DepthBuffer::ZFormat z_format,
                       AmdGpu::DepthBuffer::StencilFormat stencil_format);

/// The depth format standing for a colour format read as a depth image:
/// R16Unorm gives D16Unorm, R32Uint and R32Sfloat give D32Sfloat; any other
/// format stops with "Unexpected depth format {}".
vk::Format PromoteFormatToDepth(vk::Format format);

} // namespace Vulkan::LiverpoolToVK
