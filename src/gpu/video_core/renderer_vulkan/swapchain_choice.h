// The swapchain's choices, as pure functions over what the surface reports:
// the SDR format and HDR support, the present mode from its setting, the
// image count, extent, transform and composite alpha, and the rotation of
// the acquire semaphores.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "gpu/shim/types.h"
#include "gpu/video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

/// The HDR10 pair used when HDR output is on.
inline constexpr vk::SurfaceFormatKHR kHdrSurfaceFormat{vk::Format::eA2B10G10R10UnormPack32,
                                                        vk::ColorSpaceKHR::eHdr10St2084EXT};

struct SurfaceFormatChoice {
    /// The SDR format; none when the surface offers neither 8-bit BGRA nor RGBA.
    std::optional<vk::SurfaceFormatKHR> sdr;
    /// The surface offers the exact HDR10 pair and the setting allows it.
    bool hdr_supported = false;
    /// The pair the swapchain switches to when HDR output is on.
    vk::SurfaceFormatKHR hdr = kHdrSurfaceFormat;
};

/// A list starting with UNDEFINED takes R8G8B8A8_UNORM/sRGB-nonlinear; else
/// the first B8G8R8A8_UNORM or R8G8B8A8_UNORM entry, whole, in the list's order.
SurfaceFormatChoice ChooseSurfaceFormat(std::span<const vk::SurfaceFormatKHR> formats,
                                        bool hdr_allowed);

/// The choice over what the surface reports and the HDR setting;
/// ChooseSurfaceFormat unless a test stands in for it.
using SurfaceFormatChooser =
    std::function<SurfaceFormatChoice(std::span<const vk::SurfaceFormatKHR>, bool hdr_allowed)>;

struct PresentModeChoice {
    vk::PresentModeKHR mode = vk::PresentModeKHR::eFifo;
    /// The setting was none of "Immediate", "Mailbox", "Fifo" (Mailbox taken).
    bool unknown_setting = false;
    /// The requested mode is not supported; `requested` names it, FIFO taken.
    bool unsupported = false;
    vk::PresentModeKHR requested = vk::PresentModeKHR::eFifo;
};

/// The setting text compared exactly; then FIFO when the surface lacks it.
PresentModeChoice ChoosePresentMode(std::string_view setting,
                                    std::span<const vk::PresentModeKHR> supported);

/// Minimum + 1, lowered to a non-zero maximum.
u32 ChooseImageCount(const vk::SurfaceCapabilitiesKHR& capabilities);

/// The current extent, or the window size clamped per component to the
/// limits when the surface lets the swapchain decide (width 0xFFFFFFFF).
vk::Extent2D ChooseExtent(const vk::SurfaceCapabilitiesKHR& capabilities, u32 width, u32 height);

/// IDENTITY when supported, else the current transform.
vk::SurfaceTransformFlagBitsKHR ChooseTransform(const vk::SurfaceCapabilitiesKHR& capabilities);

/// OPAQUE when supported, else INHERIT.
vk::CompositeAlphaFlagBitsKHR ChooseCompositeAlpha(const vk::SurfaceCapabilitiesKHR& capabilities);

/// The acquire semaphore slot for a frame index, kept inside the current
/// image count (a re-creation may have left fewer images).
constexpr u32 WrapFrameIndex(u32 frame_index, u32 image_count) {
    return image_count == 0 ? 0 : frame_index % image_count;
}

} // namespace Vulkan
