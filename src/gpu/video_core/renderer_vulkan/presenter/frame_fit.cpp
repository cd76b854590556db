/*
 * Works out frame sizes and blit regions with plain arithmetic, apart from one format query to the
 * device. FitToAspect shrinks one side of a size to reach an aspect, and MakeImageBlitFit does the
 * same for a destination and centres the result. Both round through TruncateInto, and all the
 * blits are put together in MakeImageBlit.
 */
#include "gpu/video_core/renderer_vulkan/presenter/frame_fit.h"

#include <algorithm>
#include <cmath>

namespace Vulkan {

namespace {

/// Truncation toward zero of a finite value, limited to [low, high].
s32 TruncateInto(f32 value, s32 low, s32 high) {
    // Converting an infinity or NaN to an integer is undefined. Positive infinity gives high; NaN
    // fails the comparison and gives low.
    if (!std::isfinite(value)) {
        return value > 0 ? high : low;
    }
    const f32 clamped = std::clamp(value, static_cast<f32>(low), static_cast<f32>(high));
    return static_cast<s32>(clamped);
}

} // namespace

std::optional<FrameSize> FitToAspect(s32 width, s32 height, f32 aspect, s32 max_side) {
    if (width < 1 || height < 1 || !std::isfinite(aspect) || aspect <= 0.0f) {
        return std::nullopt;
    }
    // A limit below 1 would make the bounds of the clamps below cross.
    const s32 limit = std::max(max_side, 1);
    FrameSize size{width, height};
    // 1920x1080 has aspect 1.78. For aspect 1.5 the width shrinks to 1.5 * 1080 = 1620; for aspect
    // 2 the height shrinks to 1920 / 2 = 960.
    if (static_cast<f32>(width) / static_cast<f32>(height) > aspect) {
        size.width = TruncateInto(aspect * static_cast<f32>(height), 1, limit);
    } else {
        size.height = TruncateInto(static_cast<f32>(width) / aspect, 1, limit);
    }
    // The side that was not computed may still exceed the limit, so both are clamped.
    size.width = std::clamp(size.width, 1, limit);
    size.height = std::clamp(size.height, 1, limit);
    return size;
}

vk::ImageSubresourceLayers MakeImageSubresourceLayers() {
    return {vk::ImageAspectFlagBits::eColor, 0, 0, 1};
}

vk::ImageBlit MakeImageBlit(s32 src_width, s32 src_height, s32 dst_width, s32 dst_height,
                            s32 dst_x, s32 dst_y) {
    vk::ImageBlit blit{};
    blit.srcSubresource = MakeImageSubresourceLayers();
    blit.srcOffsets[0] = vk::Offset3D{0, 0, 0};
    blit.srcOffsets[1] = vk::Offset3D{src_width, src_height, 1};
    blit.dstSubresource = MakeImageSubresourceLayers();
    blit.dstOffsets[0] = vk::Offset3D{dst_x, dst_y, 0};
    blit.dstOffsets[1] = vk::Offset3D{dst_x + dst_width, dst_y + dst_height, 1};
    return blit;
}

vk::ImageBlit MakeImageBlitStretch(s32 src_width, s32 src_height, s32 dst_width, s32 dst_height) {
    return MakeImageBlit(src_width, src_height, dst_width, dst_height, 0, 0);
}

vk::ImageBlit MakeImageBlitFit(s32 src_width, s32 src_height, s32 dst_width, s32 dst_height) {
    // Returns before the divisions below can meet a zero height.
    if (src_width < 1 || src_height < 1 || dst_width < 1 || dst_height < 1) {
        return MakeImageBlit(src_width, src_height, 0, 0, 0, 0);
    }
    const f32 src_aspect = static_cast<f32>(src_width) / static_cast<f32>(src_height);
    const f32 dst_aspect = static_cast<f32>(dst_width) / static_cast<f32>(dst_height);
    s32 width = dst_width;
    s32 height = dst_height;
    // 1280x720 into 1000x1000: the source is wider, so the height is 1000 / 1.78 = 562 after
    // truncation, and y is (1000 - 562) / 2 = 219.
    if (src_aspect > dst_aspect) {
        height = TruncateInto(static_cast<f32>(dst_width) / src_aspect, 1, dst_height);
    } else {
        width = TruncateInto(src_aspect * static_cast<f32>(dst_height), 1, dst_width);
    }
    // The fitted side never exceeds the destination, so the difference is not negative and the
    // unsigned shift halves it.
    const s32 x = static_cast<s32>(static_cast<u32>(dst_width - width) >> 1);
    const s32 y = static_cast<s32>(static_cast<u32>(dst_height - height) >> 1);
    return MakeImageBlit(src_width, src_height, width, height, x, y);
}

bool CoversExtent(const vk::ImageBlit& blit, vk::Extent2D extent) {
    const vk::Offset3D& low = blit.dstOffsets[0];
    const vk::Offset3D& high = blit.dstOffsets[1];
    // False for a fitted blit with bars, whose uncovered pixels the blit leaves untouched.
    return low.x == 0 && low.y == 0 && high.x == static_cast<s32>(extent.width) &&
           high.y == static_cast<s32>(extent.height);
}

bool CanBlitToSwapchain(vk::PhysicalDevice physical_device, vk::Format format) {
    const vk::FormatProperties properties =
        physical_device.getFormatProperties(format, Dispatcher());
    return static_cast<bool>(properties.optimalTilingFeatures &
                             vk::FormatFeatureFlagBits::eBlitDst);
}

} // namespace Vulkan
