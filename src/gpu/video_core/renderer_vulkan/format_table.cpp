/*
 * Builds a lookup table of the device's format features and answers from it which Vulkan format
 * can serve a guest format. GetFormatProperties queries the device once for the list from
 * QueriedFormats, and the later functions read only the resulting map, so it has to be filled
 * before they are called. Feature checks go through HasAll to FormatFeatures, which asserts that
 * the format was queried. SupportedFormatIn adds the fallback through kReplacements, and
 * DepthTargetFormatIn narrows that choice for depth targets.
 */
#include "gpu/video_core/renderer_vulkan/format_table.h"

#include <algorithm>

#include <vulkan/vulkan_to_string.hpp>

#include "gpu/shim/assert.h"
#include "gpu/shim/log.h"
#include "gpu/video_core/renderer_vulkan/liverpool_formats.h"

namespace Vulkan {

namespace {

// Queried in addition to both guest lists. eD24UnormS8Uint is also a replacement candidate below,
// and a candidate can only be tested when the table has an entry for it.
constexpr vk::Format kMiscFormats[] = {
    vk::Format::eA2R10G10B10UnormPack32,
    vk::Format::eB8G8R8A8Unorm,
    vk::Format::eB8G8R8A8Srgb,
    vk::Format::eD24UnormS8Uint,
};

struct Replacement {
    vk::Format format;
    // An unused second place holds eUndefined, which both loops over this array skip.
    vk::Format instead[2];
};

// Formats that may stand in for one the device cannot serve, tried in order.
constexpr Replacement kReplacements[] = {
    {vk::Format::eR8Srgb, {vk::Format::eR8Unorm, vk::Format::eUndefined}},
    {vk::Format::eR8G8Srgb, {vk::Format::eR8G8Unorm, vk::Format::eUndefined}},
    {vk::Format::eA2B10G10R10SnormPack32,
     {vk::Format::eA2B10G10R10UnormPack32, vk::Format::eR16G16B16A16Sfloat}},
    // A float depth keeps the rasterised depth whole, so its 16-bit value is
    // rounded once, as the guest's; a 24-bit unorm depth rounds it twice
    // (a depth within a 24-bit step over half a 16-bit step lands one step
    // low), so it stands in only where the float one is missing.
    {vk::Format::eD16UnormS8Uint, {vk::Format::eD32SfloatS8Uint, vk::Format::eD24UnormS8Uint}},
    {vk::Format::eD32SfloatS8Uint, {vk::Format::eD24UnormS8Uint, vk::Format::eUndefined}},
};

// Whatever remains after masking out the offered bits is missing: asking for sampled and
// transfer-dst where only sampled is offered leaves transfer-dst, so the answer is false. An empty
// request still looks the format up.
bool HasAll(const FormatPropertiesMap& table, vk::Format format, FormatFeatureFlags2 features) {
    return (features & ~FormatFeatures(table, format)) == FormatFeatureFlags2{};
}

} // namespace

// Flattens the table into pairs: eD16UnormS8Uint gives two, first with the float format and then
// with the 24-bit one, while eR8Srgb gives one.
std::vector<std::pair<vk::Format, vk::Format>> ReplacementPairs() {
    std::vector<std::pair<vk::Format, vk::Format>> pairs;
    for (const Replacement& r : kReplacements) {
        for (vk::Format candidate : r.instead) {
            if (candidate != vk::Format::eUndefined) {
                pairs.emplace_back(r.format, candidate);
            }
        }
    }
    return pairs;
}

std::vector<vk::Format> QueriedFormats() {
    std::vector<vk::Format> formats;
    // The linear search keeps first-seen order, which a set would lose; the lists are short enough
    // for it.
    const auto add = [&](vk::Format format) {
        if (std::find(formats.begin(), formats.end(), format) == formats.end()) {
            formats.push_back(format);
        }
    };
    for (const auto& row : LiverpoolToVK::SurfaceFormats()) {
        add(row.vk_format);
    }
    for (const auto& row : LiverpoolToVK::DepthFormats()) {
        add(row.vk_format);
    }
    for (vk::Format format : kMiscFormats) {
        add(format);
    }
    return formats;
}

FormatPropertiesMap GetFormatProperties(vk::PhysicalDevice physical_device) {
    FormatPropertiesMap table;
    for (vk::Format format : QueriedFormats()) {
        vk::FormatProperties3 props3{};
        // The driver writes the 64-bit feature flags into the chained props3; props2 only carries
        // the chain and is then dropped.
        vk::FormatProperties2 props2{.pNext = &props3};
        physical_device.getFormatProperties2(format, &props2, Dispatcher());
        props3.pNext = nullptr;
        table.emplace(format, props3);
    }
    return table;
}

FormatFeatureFlags2 FormatFeatures(const FormatPropertiesMap& table, vk::Format format) {
    const auto it = table.find(format);
    ASSERT_MSG(it != table.end(), "Properties of format {} have not been queried.",
               vk::to_string(format));
    // Reached only if the assertion lets execution go on; an unknown format then counts as having
    // no features.
    if (it == table.end()) {
        return {};
    }
    // The union does not tell which of the two offers a bit, and linear-tiling features are left
    // out.
    return it->second.optimalTilingFeatures | it->second.bufferFeatures;
}

bool IsFormatSupportedIn(const FormatPropertiesMap& table, vk::Format format,
                         FormatFeatureFlags2 features) {
    // Answered before the lookup, so eUndefined needs no table entry.
    if (format == vk::Format::eUndefined) {
        return true;
    }
    return HasAll(table, format, features);
}

vk::Format SupportedFormatIn(const FormatPropertiesMap& table, vk::Format format,
                             FormatFeatureFlags2 features) {
    if (format == vk::Format::eUndefined || HasAll(table, format, features)) {
        return format;
    }
    // Replacements are not followed in turn: only the candidates in the format's own row are
    // tried.
    for (const Replacement& r : kReplacements) {
        if (r.format != format) {
            continue;
        }
        for (vk::Format candidate : r.instead) {
            if (candidate != vk::Format::eUndefined && HasAll(table, candidate, features)) {
                return candidate;
            }
        }
    }
    // Nothing fits, and the caller gets the same value as on success, so one that must know has to
    // test the features again, as DepthTargetFormatIn does.
    return format;
}

vk::Format DepthTargetFormatIn(const FormatPropertiesMap& table, vk::Format format,
                               bool depth_used) {
    const vk::Format chosen = SupportedFormatIn(table, format, kDepthTargetFeatures);
    if (chosen == vk::Format::eUndefined || !HasAll(table, chosen, kDepthTargetFeatures)) {
        return vk::Format::eUndefined;
    }
    // Depth formats from the coarsest: 16 and 24 unorm bits, 32-bit float.
    const auto depth_rank = [](vk::Format f) {
        switch (f) {
        case vk::Format::eD16Unorm:
        case vk::Format::eD16UnormS8Uint:
            return 1;
        case vk::Format::eD24UnormS8Uint:
        case vk::Format::eX8D24UnormPack32:
            return 2;
        default:
            return 3;
        }
    };
    // Compares precision only when depth is used. On a device with only the 24-bit format,
    // eD32SfloatS8Uint drops from rank 3 to 2 and is refused, while eD16UnormS8Uint rises from 1
    // to 2 and is kept.
    if (depth_used && depth_rank(chosen) < depth_rank(format)) {
        return vk::Format::eUndefined;
    }
    return chosen;
}

void LogFormatGaps(const FormatPropertiesMap& table) {
    // Skips walking both lists when the warnings would be dropped anyway.
    if (!Common::Log::ShouldLog(Common::Log::Class::Render_Vulkan, Common::Log::Level::Warning)) {
        return;
    }
    for (const auto& row : LiverpoolToVK::SurfaceFormats()) {
        // A row without a Vulkan format has no features to compare.
        if (row.vk_format == vk::Format::eUndefined) {
            continue;
        }
        const FormatFeatureFlags2 missing = row.flags & ~FormatFeatures(table, row.vk_format);
        if (missing) {
            LOG_WARNING(Render_Vulkan,
                        "Surface format data_format={}, number_format={} is not fully supported "
                        "(vk_format={}, missing features={})",
                        row.data_format, row.number_format, vk::to_string(row.vk_format),
                        vk::to_string(missing));
        }
    }
    for (const auto& row : LiverpoolToVK::DepthFormats()) {
        if (row.vk_format == vk::Format::eUndefined) {
            continue;
        }
        const FormatFeatureFlags2 missing = row.flags & ~FormatFeatures(table, row.vk_format);
        if (missing) {
            LOG_WARNING(Render_Vulkan,
                        "Depth format z_format={}, stencil_format={} is not fully supported "
                        "(vk_format={}, missing features={})",
                        row.z_format, row.stencil_format, vk::to_string(row.vk_format),
                        vk::to_string(missing));
        }
        // This row can pass through a replacement without losing depth bits and still round
        // differently, so it gets its own warning. The 24-bit format is chosen only after both the
        // format itself and the float one fail.
        if (row.vk_format == vk::Format::eD16UnormS8Uint &&
            DepthTargetFormatIn(table, row.vk_format, true) == vk::Format::eD24UnormS8Uint) {
            LOG_WARNING(Render_Vulkan,
                        "Z16 depth targets with stencil are held in D24UnormS8Uint: a depth "
                        "within a 24-bit step over half a 16-bit step lands one 16-bit step low");
        }
    }
}

} // namespace Vulkan
