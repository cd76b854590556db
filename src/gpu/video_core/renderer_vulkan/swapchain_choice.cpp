/*
 * Turns what a surface reports, plus the user's settings, into the parameters of a swapchain. The
 * functions share no state and do not call each other, so they can run in any order and give the
 * same result for the same input. Each has a fallback for when the preferred value is not on
 * offer. Only the SDR format can come back empty, and the caller has to check for that.
 */
#include "gpu/video_core/renderer_vulkan/swapchain_choice.h"

#include <algorithm>

namespace Vulkan {

SurfaceFormatChoice ChooseSurfaceFormat(std::span<const vk::SurfaceFormatKHR> formats,
                                        bool hdr_allowed) {
    SurfaceFormatChoice choice;
    // Both format and colour space must match. This is settled before the early return below, so
    // that path reports HDR support too.
    choice.hdr_supported =
        hdr_allowed && std::find(formats.begin(), formats.end(), kHdrSurfaceFormat) != formats.end();
    // An UNDEFINED entry is how a surface says it has no preferred format. The empty check must
    // come first, since front() on an empty span is undefined.
    if (!formats.empty() && formats.front().format == vk::Format::eUndefined) {
        choice.sdr = vk::SurfaceFormatKHR{vk::Format::eR8G8B8A8Unorm,
                                          vk::ColorSpaceKHR::eSrgbNonlinear};
        return choice;
    }
    // Only the format is tested; the colour space is taken over from the entry that matched.
    const auto found = std::find_if(formats.begin(), formats.end(), [](const auto& entry) {
        return entry.format == vk::Format::eB8G8R8A8Unorm ||
               entry.format == vk::Format::eR8G8B8A8Unorm;
    });
    if (found != formats.end()) {
        choice.sdr = *found;
    }
    return choice;
}

PresentModeChoice ChoosePresentMode(std::string_view setting,
                                    std::span<const vk::PresentModeKHR> supported) {
    PresentModeChoice choice;
    if (setting == "Immediate") {
        choice.requested = vk::PresentModeKHR::eImmediate;
    } else if (setting == "Mailbox") {
        choice.requested = vk::PresentModeKHR::eMailbox;
    } else if (setting == "Fifo") {
        choice.requested = vk::PresentModeKHR::eFifo;
    } else {
        choice.requested = vk::PresentModeKHR::eMailbox;
        choice.unknown_setting = true;
    }
    // `requested` survives the fallback, so a caller can name the mode that was refused. FIFO
    // needs no lookup of its own because Vulkan requires surfaces to support it.
    choice.unsupported =
        std::find(supported.begin(), supported.end(), choice.requested) == supported.end();
    choice.mode = choice.unsupported ? vk::PresentModeKHR::eFifo : choice.requested;
    return choice;
}

u32 ChooseImageCount(const vk::SurfaceCapabilitiesKHR& capabilities) {
    // The extra image lets recording go on while the presentation engine holds the minimum. A
    // maximum of 0 means no limit: min 2 with max 0 gives 3, min 2 with max 2 gives 2.
    const u32 wanted = capabilities.minImageCount + 1;
    if (capabilities.maxImageCount != 0 && capabilities.maxImageCount < wanted) {
        return capabilities.maxImageCount;
    }
    return wanted;
}

vk::Extent2D ChooseExtent(const vk::SurfaceCapabilitiesKHR& capabilities, u32 width, u32 height) {
    if (capabilities.currentExtent.width != 0xFFFFFFFFu) {
        return capabilities.currentExtent;
    }
    // Example: a width of 5000 with limits 1 to 4096 becomes 4096, and a width of 0 becomes 1.
    return vk::Extent2D{
        std::min(std::max(width, capabilities.minImageExtent.width),
                 capabilities.maxImageExtent.width),
        std::min(std::max(height, capabilities.minImageExtent.height),
                 capabilities.maxImageExtent.height),
    };
}

vk::SurfaceTransformFlagBitsKHR ChooseTransform(const vk::SurfaceCapabilitiesKHR& capabilities) {
    if (capabilities.supportedTransforms & vk::SurfaceTransformFlagBitsKHR::eIdentity) {
        return vk::SurfaceTransformFlagBitsKHR::eIdentity;
    }
    return capabilities.currentTransform;
}

vk::CompositeAlphaFlagBitsKHR ChooseCompositeAlpha(const vk::SurfaceCapabilitiesKHR& capabilities) {
    if (capabilities.supportedCompositeAlpha & vk::CompositeAlphaFlagBitsKHR::eOpaque) {
        return vk::CompositeAlphaFlagBitsKHR::eOpaque;
    }
    return vk::CompositeAlphaFlagBitsKHR::eInherit;
}

} // namespace Vulkan
