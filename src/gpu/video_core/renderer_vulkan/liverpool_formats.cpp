/*
 * Expands the format lists into constant arrays and answers lookups from them. Surface pairs go
 * through a dense table indexed by both numbers, while the few depth pairs are found by a linear
 * search. The same arrays are exposed as spans, so the lists and the lookups cannot disagree.
 */
#include "gpu/video_core/renderer_vulkan/liverpool_formats.h"

#include "gpu/shim/assert.h"
#include "gpu/shim/log.h"
#include "gpu/video_core/renderer_vulkan/liverpool_format_list.h"

namespace Vulkan::LiverpoolToVK {

namespace {

constexpr SurfaceFormatInfo kSurfaceFormats[] = {
#define KS_SURFACE_ROW(data, number, format, set)                                                  \
    SurfaceFormatInfo{data, number, vk::Format::format, FeatureSet::set},
    KS_SURFACE_FORMATS(KS_SURFACE_ROW)
#undef KS_SURFACE_ROW
};
// Catches a row added or lost by accident; change the number together with the list.
static_assert(std::size(kSurfaceFormats) == 80);

constexpr DepthFormatInfo kDepthFormats[] = {
#define KS_DEPTH_ROW(z, stencil, format) DepthFormatInfo{z, stencil, vk::Format::format, FeatureSet::Depth},
    KS_DEPTH_FORMATS(KS_DEPTH_ROW)
#undef KS_DEPTH_ROW
};
static_assert(std::size(kDepthFormats) == 6);

using SurfaceTable =
    std::array<vk::Format, AmdGpu::NUM_DATA_FORMATS * AmdGpu::NUM_NUMBER_FORMATS>;

// The pair (10, 9) lands at 10 * 16 + 9 = 169. Pairs without a row keep eUndefined from the fill,
// which `SurfaceFormat` reads as unknown.
constexpr SurfaceTable BuildSurfaceTable() {
    SurfaceTable table{};
    table.fill(vk::Format::eUndefined);
    for (const SurfaceFormatInfo& row : kSurfaceFormats) {
        table[row.data_format * AmdGpu::NUM_NUMBER_FORMATS + row.number_format] = row.vk_format;
    }
    return table;
}

} // namespace

// The builder is constexpr and reads constexpr rows, so the table is filled before dynamic
// initialisers run.
const SurfaceTable surface_format_table = BuildSurfaceTable();

void ReportUnknownSurfaceFormat(u32 data_format, u32 number_format) {
    LOG_ERROR(Render_Vulkan, "Unknown data_format={} and num_format={}", data_format,
              number_format);
}

vk::Format DepthFormat(AmdGpu::DepthBuffer::ZFormat z_format,
                       AmdGpu::DepthBuffer::StencilFormat stencil_format) {
    const auto z = static_cast<u32>(z_format);
    const auto stencil = static_cast<u32>(stencil_format);
    for (const DepthFormatInfo& row : kDepthFormats) {
        if (row.z_format == z && row.stencil_format == stencil) {
            return row.vk_format;
        }
    }
    // Reached for pairs without a row; (0, 0) has one and returns eUndefined above.
    ASSERT_MSG(false, "Unknown z_format={} and stencil_format={}", z, stencil);
    return vk::Format::eUndefined;
}

vk::Format PromoteFormatToDepth(vk::Format format) {
    switch (format) {
    case vk::Format::eR16Unorm:
        return vk::Format::eD16Unorm;
    case vk::Format::eR32Uint:
    case vk::Format::eR32Sfloat:
        return vk::Format::eD32Sfloat;
    default:
        UNREACHABLE_MSG("Unexpected depth format {}", FormatName(format));
    }
}

std::span<const SurfaceFormatInfo> SurfaceFormats() {
    return kSurfaceFormats;
}

std::span<const DepthFormatInfo> DepthFormats() {
    return kDepthFormats;
}

} // namespace Vulkan::LiverpoolToVK
