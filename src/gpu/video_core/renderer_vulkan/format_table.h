// The device's format features for every format the system translates guest
// formats into, and the queries on them. The table is filled once from the
// physical device; the queries are pure lookups.
#pragma once

#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gpu/video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

using FormatFeatureFlags2 = vk::Flags<vk::FormatFeatureFlagBits2>;

struct FormatHash {
    std::size_t operator()(vk::Format format) const noexcept {
        return static_cast<std::size_t>(format);
    }
};
using FormatPropertiesMap = std::unordered_map<vk::Format, vk::FormatProperties3, FormatHash>;

/// The formats asked about, in asking order and without repeats: the surface
/// list, the depth list, then the four extra formats.
std::vector<vk::Format> QueriedFormats();

/// Every (format, format that may stand in for it) pair SupportedFormatIn
/// may pick, in trying order.
std::vector<std::pair<vk::Format, vk::Format>> ReplacementPairs();

/// Asks the device about every queried format.
FormatPropertiesMap GetFormatProperties(vk::PhysicalDevice physical_device);

/// Optimal-tiling OR buffer features; a format never asked about stops with
/// "Properties of format {} have not been queried.".
FormatFeatureFlags2 FormatFeatures(const FormatPropertiesMap& table, vk::Format format);

/// Undefined and the empty set are always supported.
bool IsFormatSupportedIn(const FormatPropertiesMap& table, vk::Format format,
                         FormatFeatureFlags2 features);

/// The format itself when it has the features, else its first replacement
/// that has them all, else the format itself.
vk::Format SupportedFormatIn(const FormatPropertiesMap& table, vk::Format format,
                             FormatFeatureFlags2 features);

/// What the image of a depth target needs of its format: sampled, copied and
/// a depth-stencil attachment. The texture cache makes the image with these,
/// and the pipeline names the format they choose.
inline constexpr FormatFeatureFlags2 kDepthTargetFeatures =
    vk::FormatFeatureFlagBits2::eSampledImage | vk::FormatFeatureFlagBits2::eTransferSrc |
    vk::FormatFeatureFlagBits2::eTransferDst | vk::FormatFeatureFlagBits2::eDepthStencilAttachment;

/// The format a depth target whose planes translate to `format` is made in:
/// the format itself or its replacement with kDepthTargetFeatures; Undefined
/// when the device has none. A replacement keeps a depth plane the target
/// renders at its precision and range or more (D16 to D24 or D32 float);
/// D32_SFLOAT_S8_UINT becomes D24_UNORM_S8_UINT only for a stencil-only
/// target (`depth_used` false), whose depth goes unused: a float depth in 24
/// unorm bits would be clamped and coarser, its tests and samples other.
vk::Format DepthTargetFormatIn(const FormatPropertiesMap& table, vk::Format format,
                               bool depth_used);

/// Logs every listed guest format whose Vulkan format lacks expected features.
void LogFormatGaps(const FormatPropertiesMap& table);

} // namespace Vulkan
