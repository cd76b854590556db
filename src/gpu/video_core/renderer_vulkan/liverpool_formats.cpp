#include "gpu/video_core/renderer_vulkan/liverpool_formats.h"

#include "gpu/video_core/renderer_vulkan/liverpool_format_list.h"

namespace Vulkan::LiverpoolToVK {

namespace {

constexpr SurfaceFormatInfo kSurfaceFormats[] = {
#define KS_SURFACE_ROW(data, number, format, set)                                                  \
    SurfaceFormatInfo{data, number, vk::Format::format, FeatureSet::set},
    KS_SURFACE_FORMATS(KS_SURFACE_ROW)
#undef KS_SURFACE_ROW
};
static_assert(std::size(kSurfaceFormats) == 80);

constexpr DepthFormatInfo kDepthFormats[] = {
#define KS_DEPTH_ROW(z, stencil, format) DepthFormatInfo{z, stencil, vk::Format::format, FeatureSet::Depth},
    KS_DEPTH_FORMATS(KS_DEPTH_ROW)
#undef KS_DEPTH_ROW
};
static_assert(std::size(kDepthFormats) == 6);

} // namespace

std::span<const SurfaceFormatInfo> SurfaceFormats() {
    return kSurfaceFormats;
}

std::span<const DepthFormatInfo> DepthFormats() {
    return kDepthFormats;
}

} // namespace Vulkan::LiverpoolToVK
