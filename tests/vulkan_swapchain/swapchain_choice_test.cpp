// The swapchain's choices over what a surface reports.
#include <gtest/gtest.h>

#include <vector>

#include "gpu/video_core/renderer_vulkan/swapchain_choice.h"

namespace {

using namespace Vulkan;
using F = vk::Format;
using CS = vk::ColorSpaceKHR;
using PM = vk::PresentModeKHR;

// Feeds hand-written surface reports to the functions that pick a swapchain's settings and
// compares the answers with tables. No device, surface or window is involved: each function gets
// its whole input as arguments and returns its choice. The tables also fix what happens when the
// surface offers nothing suitable or a setting is not recognised.
constexpr vk::SurfaceFormatKHR kBgra{F::eB8G8R8A8Unorm, CS::eSrgbNonlinear};
constexpr vk::SurfaceFormatKHR kRgba{F::eR8G8B8A8Unorm, CS::eSrgbNonlinear};
constexpr vk::SurfaceFormatKHR kBgraSrgb{F::eB8G8R8A8Srgb, CS::eSrgbNonlinear};
constexpr vk::SurfaceFormatKHR kBgraExtended{F::eB8G8R8A8Unorm, CS::eExtendedSrgbLinearEXT};
constexpr vk::SurfaceFormatKHR kHdrWrongSpace{F::eA2B10G10R10UnormPack32, CS::eSrgbNonlinear};
// Older Vulkan surfaces could report a single UNDEFINED entry to say that they have no preferred
// format.
constexpr vk::SurfaceFormatKHR kUndefined{F::eUndefined, CS::eSrgbNonlinear};

TEST(SwapchainChoice, SurfaceFormatAndHdrSupport) {
    struct Case {
        const char* name;
        std::vector<vk::SurfaceFormatKHR> formats;
        bool hdr_allowed;
        std::optional<vk::SurfaceFormatKHR> sdr;
        bool hdr_supported;
    };
    // The list is searched in the surface's order for RGBA8 or BGRA8 UNORM, so sRGB variants are
    // passed over: {kBgraSrgb, kBgra, kRgba} gives kBgra. An UNDEFINED entry in front gives kRgba
    // whatever follows. HDR needs both the permission and an exact match of format and colour
    // space, and it does not alter the SDR choice.
    const Case cases[] = {
        {"one UNDEFINED entry", {kUndefined}, false, kRgba, false},
        {"UNDEFINED first ends the search", {kUndefined, kBgra}, false, kRgba, false},
        {"first match wins: RGBA before BGRA", {kRgba, kBgra}, false, kRgba, false},
        {"first match wins: BGRA before RGBA", {kBgraSrgb, kBgra, kRgba}, false, kBgra, false},
        {"the colour space comes along unchecked", {kBgraExtended}, false, kBgraExtended, false},
        {"HDR pair offered and allowed", {kBgra, kHdrSurfaceFormat}, true, kBgra, true},
        {"HDR pair offered, setting off", {kBgra, kHdrSurfaceFormat}, false, kBgra, false},
        {"setting on, HDR format in the wrong colour space", {kBgra, kHdrWrongSpace}, true, kBgra,
         false},
        {"no 8-bit UNORM format", {kBgraSrgb}, false, std::nullopt, false},
        {"empty list", {}, true, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SurfaceFormatChoice choice = ChooseSurfaceFormat(c.formats, c.hdr_allowed);
        EXPECT_EQ(choice.sdr, c.sdr);
        EXPECT_EQ(choice.hdr_supported, c.hdr_supported);
    }
}

// Two fallbacks can follow each other. An unrecognised setting asks for Mailbox, and a mode the
// surface lacks becomes Fifo, which Vulkan requires every surface to support. So "nonsense" on a
// Fifo-only surface sets both flags.
TEST(SwapchainChoice, PresentModeFromTheSettingAndSupport) {
    const std::vector<PM> all = {PM::eFifo, PM::eMailbox, PM::eImmediate};
    const std::vector<PM> fifo_mailbox = {PM::eFifo, PM::eMailbox};
    const std::vector<PM> fifo_only = {PM::eFifo};
    struct Case {
        const char* setting;
        const std::vector<PM>* supported;
        PM mode;
        bool unknown;
        bool unsupported;
    };
    const Case cases[] = {
        {"Immediate", &all, PM::eImmediate, false, false},
        {"Mailbox", &all, PM::eMailbox, false, false},
        {"Fifo", &all, PM::eFifo, false, false},
        {"mailbox", &all, PM::eMailbox, true, false}, // case-sensitive
        {"", &all, PM::eMailbox, true, false},
        {"FifoRelaxed", &all, PM::eMailbox, true, false},
        {"Immediate", &fifo_mailbox, PM::eFifo, false, true},
        {"nonsense", &fifo_only, PM::eFifo, true, true}, // Mailbox asked, then unsupported
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        const PresentModeChoice choice = ChoosePresentMode(c.setting, *c.supported);
        EXPECT_EQ(choice.mode, c.mode);
        EXPECT_EQ(choice.unknown_setting, c.unknown);
        EXPECT_EQ(choice.unsupported, c.unsupported);
    }
    // The requested field keeps the mode that was asked for, here Immediate, even though the mode
    // chosen is Fifo.
    EXPECT_EQ(ChoosePresentMode("Immediate", fifo_mailbox).requested, PM::eImmediate);
}

// A maximum of 0 is Vulkan's way of saying that there is no upper limit.
vk::SurfaceCapabilitiesKHR Caps(u32 min_images, u32 max_images) {
    vk::SurfaceCapabilitiesKHR caps{};
    caps.minImageCount = min_images;
    caps.maxImageCount = max_images;
    return caps;
}

TEST(SwapchainChoice, ImageCountIsOneMoreThanTheMinimumWithinTheMaximum) {
    struct Case {
        u32 min, max, expected;
    };
    // The pair 3 and 3 leaves no room for an extra image, so the count stays 3. The pairs with
    // maximum 0 must not be clamped to it: a minimum of 2 gives 3 and a minimum of 4 gives 5.
    for (const Case c : {Case{2, 3, 3}, Case{3, 3, 3}, Case{2, 0, 3}, Case{1, 8, 2},
                         Case{4, 0, 5}}) {
        EXPECT_EQ(ChooseImageCount(Caps(c.min, c.max)), c.expected) << c.min << ".." << c.max;
    }
}

TEST(SwapchainChoice, ExtentIsTheSurfacesOrTheWindowSizeClampedPerComponent) {
    struct Case {
        vk::Extent2D current;
        u32 width, height;
        vk::Extent2D expected;
    };
    // A current extent of 0xFFFFFFFF means that the swapchain sets the size, so the window size is
    // used, with each side clamped on its own: 0x9000 becomes 1x4096. Any other current extent is
    // taken as it is and the window size is ignored.
    const Case cases[] = {
        {{0xFFFFFFFF, 0xFFFFFFFF}, 5000, 100, {4096, 100}},
        {{0xFFFFFFFF, 0xFFFFFFFF}, 0, 9000, {1, 4096}},
        {{0xFFFFFFFF, 0xFFFFFFFF}, 640, 480, {640, 480}},
        {{800, 600}, 5000, 100, {800, 600}}, // the surface decides
    };
    for (const Case& c : cases) {
        vk::SurfaceCapabilitiesKHR caps{};
        caps.currentExtent = c.current;
        caps.minImageExtent = vk::Extent2D{1, 1};
        caps.maxImageExtent = vk::Extent2D{4096, 4096};
        EXPECT_EQ(ChooseExtent(caps, c.width, c.height), c.expected) << c.width << "x" << c.height;
    }
}

TEST(SwapchainChoice, TransformAndCompositeAlpha) {
    using T = vk::SurfaceTransformFlagBitsKHR;
    using A = vk::CompositeAlphaFlagBitsKHR;
    struct Case {
        vk::SurfaceTransformFlagsKHR supported;
        T current;
        T transform;
        vk::CompositeAlphaFlagsKHR alphas;
        A alpha;
    };
    // Identity is chosen when supported, even if the current transform differs; otherwise the
    // current one is kept. Opaque is chosen when offered, and Inherit is the answer in all other
    // cases, including the last row, where only pre-multiplied is reported.
    const Case cases[] = {
        {T::eIdentity | T::eRotate90, T::eRotate90, T::eIdentity, A::eOpaque | A::eInherit,
         A::eOpaque},
        {T::eRotate90, T::eRotate90, T::eRotate90, A::eInherit, A::eInherit},
        {T::eRotate180 | T::eRotate90, T::eRotate180, T::eRotate180, A::ePreMultiplied,
         A::eInherit},
    };
    for (const Case& c : cases) {
        vk::SurfaceCapabilitiesKHR caps{};
        caps.supportedTransforms = c.supported;
        caps.currentTransform = c.current;
        caps.supportedCompositeAlpha = c.alphas;
        EXPECT_EQ(ChooseTransform(caps), c.transform);
        EXPECT_EQ(ChooseCompositeAlpha(caps), c.alpha);
    }
}

TEST(SwapchainChoice, FrameIndexWrapsIntoTheCurrentImageCount) {
    struct Case {
        u32 frame_index, image_count, expected;
    };
    // An index can be past the end when the image count has become smaller: 3 of 2 wraps to 1. A
    // count of 0 must give 0, since a plain remainder would divide by zero.
    for (const Case c : {Case{0, 3, 0}, Case{2, 3, 2}, Case{3, 3, 0}, Case{3, 2, 1},
                         Case{2, 2, 0}, Case{7, 0, 0}}) {
        EXPECT_EQ(WrapFrameIndex(c.frame_index, c.image_count), c.expected)
            << c.frame_index << " of " << c.image_count;
    }
}

} // namespace
