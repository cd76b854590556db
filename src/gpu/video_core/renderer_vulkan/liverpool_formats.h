// The lists of guest surface and depth formats with their Vulkan formats and
// the format features the system expects the device to offer for each.
#pragma once

#include <span>

#include "gpu/shim/types.h"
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

} // namespace Vulkan::LiverpoolToVK
