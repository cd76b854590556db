// What the presenter decides without a device: frame sizes of the game's
// aspect, where a frame lands in the window, the view format of each display
// pixel format, the ring's hand-outs, and the FSR settings from the
// environment (in child processes, since the settings are read once).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <thread>

#include "child_process/child_process.h"
#include "gpu/video_core/renderer_vulkan/host_passes/fsr_pass.h"
#include "gpu/video_core/renderer_vulkan/presenter/frame_fit.h"
#include "gpu/video_core/renderer_vulkan/presenter/frame_format.h"
#include "gpu/video_core/renderer_vulkan/presenter/frame_ring.h"

namespace {

using Vulkan::FrameSize;

constexpr f32 kSixteenNine = 16.0f / 9.0f;
// Passed to FitToAspect as the largest width or height a device accepts.
constexpr s32 kLimit = 16384;

// An empty `expected` means that no new size can be worked out and the caller keeps the one it
// has.
struct FitCase {
    s32 width, height;
    f32 aspect;
    std::optional<FrameSize> expected;
};

TEST(FrameSizes, LargestRectangleOfTheGameAspect) {
    // Fractions are dropped: 768 * 16 / 9 is 1365.3 and gives 1365, and 1000 * 9 / 16 is 562.5 and
    // gives 562. The side that limits the fit keeps its full length, so 2560 x 1080 becomes 1920 x
    // 1080. A 1 x 1 window would come to a height of 0.56, which is raised to 1.
    const FitCase cases[] = {
        {1920, 1080, kSixteenNine, FrameSize{1920, 1080}},
        {2560, 1080, kSixteenNine, FrameSize{1920, 1080}},
        {1280, 1024, kSixteenNine, FrameSize{1280, 720}},
        {1366, 768, kSixteenNine, FrameSize{1365, 768}},
        {1000, 1000, kSixteenNine, FrameSize{1000, 562}},
        {3440, 1440, kSixteenNine, FrameSize{2560, 1440}},
        {1280, 720, kSixteenNine, FrameSize{1280, 720}},
        {1, 1, kSixteenNine, FrameSize{1, 1}},
        // A 16384 x 1 game image: never a frame 0 pixels high.
        {1920, 1080, 16384.0f, FrameSize{1920, 1}},
        // A 1 x 16384 one: never 0 pixels wide.
        {1920, 1080, 1.0f / 16384.0f, FrameSize{1, 1080}},
        // Sizes past the device limit are cut to it.
        {100000, 100000, 1.0f, FrameSize{kLimit, kLimit}},
        // Nothing changes for empty sizes and broken aspects.
        {0, 720, kSixteenNine, std::nullopt},
        {1280, 0, kSixteenNine, std::nullopt},
        {-5, 720, kSixteenNine, std::nullopt},
        {1280, 720, 0.0f, std::nullopt},
        {1280, 720, std::numeric_limits<f32>::infinity(), std::nullopt},
        {1280, 720, std::numeric_limits<f32>::quiet_NaN(), std::nullopt},
    };
    for (const FitCase& c : cases) {
        const auto size = Vulkan::FitToAspect(c.width, c.height, c.aspect, kLimit);
        // Fatal on a mismatch, because the comparison below reads the expected value whenever a
        // size came back.
        ASSERT_EQ(size.has_value(), c.expected.has_value()) << c.width << "x" << c.height;
        if (size) {
            EXPECT_EQ(*size, *c.expected) << c.width << "x" << c.height << " aspect " << c.aspect
                                          << " gave " << size->width << "x" << size->height;
        }
    }
}

// The second corner is exclusive, as in a Vulkan blit, so x1 - x0 is the width drawn.
struct BlitCase {
    s32 src_w, src_h, dst_w, dst_h;
    s32 x0, y0, x1, y1;
};

TEST(FrameSizes, FitKeepsTheAspectCentredInTheWindow) {
    // The space left over is halved and rounded down. In a 2560 wide window a 1920 wide frame
    // starts at (2560 - 1920) / 2 = 320 and ends at 2240. In a 1366 wide window a 1365 wide one
    // starts at 0, with the spare column on the right. A 16384 x 1 frame is kept one pixel high
    // and starts at (1000 - 1) / 2 = 499.
    const BlitCase cases[] = {
        // Frames made for the window (the expected size of each window).
        {1920, 1080, 2560, 1080, 320, 0, 2240, 1080},
        {1280, 720, 1280, 1024, 0, 152, 1280, 872},
        {1365, 768, 1366, 768, 0, 0, 1365, 768},
        {1000, 562, 1000, 1000, 0, 219, 1000, 781},
        {2560, 1440, 3440, 1440, 440, 0, 3000, 1440},
        // The first frames, made at 1920 x 1080 before any present.
        {1920, 1080, 1280, 1024, 0, 152, 1280, 872},
        {1920, 1080, 1366, 768, 0, 0, 1365, 768},
        {1920, 1080, 1000, 1000, 0, 219, 1000, 781},
        {1920, 1080, 3440, 1440, 440, 0, 3000, 1440},
        {1920, 1080, 1920, 1080, 0, 0, 1920, 1080},
        // Extreme aspects keep at least a pixel.
        {16384, 1, 1000, 1000, 0, 499, 1000, 500},
        {1, 16384, 1000, 1000, 499, 0, 500, 1000},
        // Degenerate sizes draw nothing.
        {0, 1080, 1920, 1080, 0, 0, 0, 0},
        {1920, 0, 1920, 1080, 0, 0, 0, 0},
        {1920, 1080, 0, 1080, 0, 0, 0, 0},
        {1920, 1080, 1920, 0, 0, 0, 0, 0},
    };
    for (const BlitCase& c : cases) {
        const vk::ImageBlit blit = Vulkan::MakeImageBlitFit(c.src_w, c.src_h, c.dst_w, c.dst_h);
        const auto& d = blit.dstOffsets;
        // Comparing the corners as one array makes a failure print all four numbers together.
        EXPECT_EQ((std::array{d[0].x, d[0].y, d[1].x, d[1].y}),
                  (std::array{c.x0, c.y0, c.x1, c.y1}))
            << c.src_w << "x" << c.src_h << " into " << c.dst_w << "x" << c.dst_h;
        // The source is the whole image in every row, even where the destination is empty. The
        // depth range 0 to 1 checked below is what a two-dimensional image needs.
        EXPECT_EQ(blit.srcOffsets[1], (vk::Offset3D{c.src_w, c.src_h, 1}));
        EXPECT_EQ(d[0].z, 0);
        EXPECT_EQ(d[1].z, 1);
        EXPECT_EQ(blit.dstSubresource, Vulkan::MakeImageSubresourceLayers());
    }
    // The black clear is needed only where the frame leaves bars.
    struct CoverCase {
        s32 src_w, src_h;
        u32 dst_w, dst_h;
        bool covers;
    };
    // Equal aspects cover the window at any scale, as 1280 x 720 does in 1920 x 1080. A single
    // uncovered column, 1365 in 1366, is enough to need the clear, and so is an empty destination.
    const CoverCase covers[] = {
        {1920, 1080, 1920, 1080, true}, {1280, 720, 1920, 1080, true},
        {1280, 720, 1280, 1024, false}, {1365, 768, 1366, 768, false},
        {1920, 1080, 0, 1080, false},
    };
    for (const CoverCase& c : covers) {
        // Blit offsets are signed in Vulkan and extents unsigned, hence the casts for the first
        // call and none for the second.
        const vk::ImageBlit blit = Vulkan::MakeImageBlitFit(c.src_w, c.src_h, static_cast<s32>(c.dst_w),
                                                            static_cast<s32>(c.dst_h));
        EXPECT_EQ(Vulkan::CoversExtent(blit, {c.dst_w, c.dst_h}), c.covers)
            << c.src_w << "x" << c.src_h << " into " << c.dst_w << "x" << c.dst_h;
    }
    // Stretching ignores the aspect: 320 x 180 fills the square window from corner to corner, with
    // no bars.
    const vk::ImageBlit stretch = Vulkan::MakeImageBlitStretch(320, 180, 1000, 1000);
    EXPECT_EQ(stretch.dstOffsets[1], (vk::Offset3D{1000, 1000, 1}));
    // Takes the size first and then the position, so the far corner is 7 + 100 = 107 and 9 + 50 =
    // 59.
    const vk::ImageBlit placed = Vulkan::MakeImageBlit(320, 180, 100, 50, 7, 9);
    EXPECT_EQ(placed.dstOffsets[0], (vk::Offset3D{7, 9, 0}));
    EXPECT_EQ(placed.dstOffsets[1], (vk::Offset3D{107, 59, 1}));
}

TEST(FrameFormats, ViewFormatAndSrgbInputPerPixelFormat) {
    // An empty format stands for a pixel format with no frame view. `srgb_input` tells later
    // passes that the view returns values still sRGB-encoded.
    struct Case {
        u32 pixel_format;
        std::optional<vk::Format> format;
        bool srgb_input;
    };
    // The first two 10-bit rows share one view format and differ in the flag alone. Vulkan has no
    // sRGB variant of that packed format, so the view cannot decode the values itself. The 8-bit
    // rows use sRGB views, which decode on reading, and leave the flag off.
    const Case cases[] = {
        {0x80000000u, vk::Format::eB8G8R8A8Srgb, false},
        {0x80002200u, vk::Format::eR8G8B8A8Srgb, false},
        {0x88000000u, vk::Format::eA2R10G10B10UnormPack32, true},
        {0x88060000u, vk::Format::eA2R10G10B10UnormPack32, false},
        {0x88740000u, vk::Format::eA2R10G10B10UnormPack32, false},
        {0xC1060000u, std::nullopt, false}, // 64-bit float buffers
        {0u, std::nullopt, false},
        {0xFFFFFFFFu, std::nullopt, false},
    };
    for (const Case& c : cases) {
        const auto view = Vulkan::GetFrameViewFormat(c.pixel_format);
        ASSERT_EQ(view.has_value(), c.format.has_value()) << std::hex << c.pixel_format;
        if (view) {
            EXPECT_EQ(view->format, *c.format) << std::hex << c.pixel_format;
            EXPECT_EQ(view->srgb_input, c.srgb_input) << std::hex << c.pixel_format;
        }
    }
}

TEST(FrameFormats, PostProcessingKeepsTheBytesOnlyForAnExactRoundTrip) {
    using Settings = Vulkan::HostPasses::PostProcessingPass::Settings;
    using F = vk::Format;
    struct Case {
        const char* name;
        F view, frame;
        Settings settings;
        vk::Extent2D game, frame_size;
        bool keeps;
    };
    // Neutral settings: a gamma of 1 and both words zero, so the pass changes no colour by itself.
    const Settings plain{1.0f, 0, 0};
    const vk::Extent2D hd{1920, 1080};
    // An sRGB view decodes each value and the pass encodes it again, so the bytes come back
    // unchanged if the channel order, the settings and the size all match. Each false row departs
    // from the first row in one respect, so a failure names the rule that broke. A single row of
    // difference, 1079 against 1080, already means resampling.
    const Case cases[] = {
        {"BGRA sRGB into BGRA", F::eB8G8R8A8Srgb, F::eB8G8R8A8Unorm, plain, hd, hd, true},
        {"RGBA sRGB into RGBA", F::eR8G8B8A8Srgb, F::eR8G8B8A8Unorm, plain, hd, hd, true},
        {"other byte order", F::eR8G8B8A8Srgb, F::eB8G8R8A8Unorm, plain, hd, hd, false},
        {"linear view is encoded", F::eB8G8R8A8Unorm, F::eB8G8R8A8Unorm, plain, hd, hd, false},
        {"10-bit", F::eA2R10G10B10UnormPack32, F::eB8G8R8A8Unorm, plain, hd, hd, false},
        {"gamma", F::eB8G8R8A8Srgb, F::eB8G8R8A8Unorm, {2.0f, 0, 0}, hd, hd, false},
        {"HDR word", F::eB8G8R8A8Srgb, F::eB8G8R8A8Unorm, {1.0f, 1, 0}, hd, hd, false},
        {"sRGB decode word", F::eB8G8R8A8Srgb, F::eB8G8R8A8Unorm, {1.0f, 0, 1}, hd, hd, false},
        {"scaled", F::eB8G8R8A8Srgb, F::eB8G8R8A8Unorm, plain, {1280, 720}, hd, false},
        {"one pixel off", F::eB8G8R8A8Srgb, F::eB8G8R8A8Unorm, plain, {1920, 1079}, hd, false},
        {"empty", F::eB8G8R8A8Srgb, F::eB8G8R8A8Unorm, plain, {0, 0}, {0, 0}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Vulkan::PostProcessingKeepsBytes(c.view, c.frame, c.settings, c.game,
                                                   c.frame_size),
                  c.keeps)
            << c.name;
    }
}

TEST(FrameRing, HandsOutOldestFirstAndKeepsTheLastFrameOutWhileShown) {
    // The ring makes its frames up front, numbered in order and without images. They all start out
    // free.
    Vulkan::FrameRing ring{3};
    ASSERT_EQ(ring.Frames().size(), 3u);
    for (u32 i = 0; i < 3; ++i) {
        EXPECT_EQ(ring.Frames()[i].index, i);
        EXPECT_FALSE(ring.Frames()[i].image);
    }
    EXPECT_EQ(ring.FreeCount(), 3u);
    // Gives null instead of waiting, as there is no last frame before the first presented return.
    EXPECT_EQ(ring.TakeLast(), nullptr) << "nothing presented yet";

    Vulkan::Frame* a = ring.Take();
    Vulkan::Frame* b = ring.Take();
    EXPECT_EQ(a->index, 0);
    EXPECT_EQ(b->index, 1);
    // The queue held frame 2 and now holds 2, then 0. Returning with true also makes frame 0 the
    // last one shown.
    ring.Return(a, true);
    EXPECT_EQ(ring.Last(), a);

    // Shown again: out of the queue, so frame preparation cannot take it.
    EXPECT_EQ(ring.TakeLast(), a);
    // TakeLast lifted frame 0 from behind frame 2, so it does not follow the queue's order. Frame
    // 2 alone is left, and the next Take must give it.
    EXPECT_EQ(ring.FreeCount(), 1u);
    EXPECT_EQ(ring.TakeLast(), nullptr) << "already held";
    Vulkan::Frame* c = ring.Take();
    EXPECT_EQ(c->index, 2);
    EXPECT_EQ(ring.FreeCount(), 0u);
    // False puts the frame back in the queue without marking it as newly presented.
    ring.Return(a, false);
    EXPECT_EQ(ring.Last(), a) << "a re-presentation leaves the last frame as it was";

    // Taken by frame preparation: no last frame to show until it is back.
    EXPECT_EQ(ring.Take(), a);
    // All three frames are out here. Take would wait at this point, while TakeLast answers null at
    // once, so this single-threaded test can go on.
    EXPECT_EQ(ring.TakeLast(), nullptr);
    // The queue order is that of these returns, 1, 2, 0, not of the frame numbers. The last frame
    // follows the most recent presented return, which is `a`.
    ring.Return(b, true);
    ring.Return(c, true);
    ring.Return(a, true);
    EXPECT_EQ(ring.Last(), a);
    EXPECT_EQ(ring.FreeCount(), 3u);
    EXPECT_EQ(ring.Take(), b) << "oldest returned first";
}

TEST(FrameRing, TakeWaitsWhileEveryFrameIsHeld) {
    Vulkan::FrameRing ring{2};
    Vulkan::Frame* first = ring.Take();
    Vulkan::Frame* second = ring.Take();
    std::atomic<Vulkan::Frame*> taken{nullptr};
    // Runs on a second thread because this Take is expected to block until a frame comes back.
    std::thread taker{[&] { taken = ring.Take(); }};
    // Gives the taker time to reach its wait. If the thread starts late, the check below still
    // passes, so a slow machine cannot make it fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(taken.load(), nullptr);
    // The frame taken second goes back while the first stays held, so it is the one frame the
    // waiting thread can receive.
    ring.Return(second, true);
    // Joining first makes sure the result is stored before it is read.
    taker.join();
    EXPECT_EQ(taken.load(), second);
    ring.Return(first, true);
}

// The FSR settings, printed by a child whose environment the table sets.
TEST(FsrSettingsChild, Print) {
    if (!ks::test::IsChild()) GTEST_SKIP() << "runs as a child of FsrSettings";
    const auto settings = Vulkan::HostPasses::FsrPass::SettingsFromEnvironment();
    // Fixed number formats make the line an exact string for the parent to search for. The
    // switches print as 0 or 1, and the attenuation has three decimals.
    std::printf("fsr=%d rcas=%d attenuation=%.3f\n", settings.enable ? 1 : 0,
                settings.use_rcas ? 1 : 0, static_cast<double>(settings.rcas_attenuation));
}

TEST(FsrSettings, FromTheEnvironment) {
    struct Case {
        std::vector<ks::test::EnvChange> env;
        const char* expected;
    };
    // Clears the six variables, so settings in the developer's own environment cannot change a
    // row's result.
    const std::vector<ks::test::EnvChange> unset{{"KS_FSR1", std::nullopt},
                                                 {"DH_FSR1", std::nullopt},
                                                 {"KS_RCAS", std::nullopt},
                                                 {"DH_RCAS", std::nullopt},
                                                 {"KS_RCAS_ATTENUATION", std::nullopt},
                                                 {"DH_RCAS_ATTENUATION", std::nullopt}};
    // The first row shows the defaults. A KS_ variable wins over its DH_ twin: with KS_RCAS at "t"
    // and DH_RCAS at "0" the result is rcas=1. The attenuation is given in thousandths, so 500
    // becomes 0.500. The rows also cover several spellings of true: "yes", "1", "t" and "true".
    const Case cases[] = {
        {{}, "fsr=0 rcas=1 attenuation=0.250"},
        {{{"KS_FSR1", "yes"}}, "fsr=1 rcas=1 attenuation=0.250"},
        {{{"KS_FSR1", "1"}, {"KS_RCAS", "0"}}, "fsr=1 rcas=0 attenuation=0.250"},
        {{{"DH_RCAS", "0"}}, "fsr=0 rcas=0 attenuation=0.250"},
        {{{"KS_RCAS", "t"}, {"DH_RCAS", "0"}}, "fsr=0 rcas=1 attenuation=0.250"},
        {{{"KS_RCAS_ATTENUATION", "500"}}, "fsr=0 rcas=1 attenuation=0.500"},
        {{{"DH_RCAS_ATTENUATION", "1000"}, {"DH_FSR1", "true"}}, "fsr=1 rcas=1 attenuation=1.000"},
    };
    for (const Case& c : cases) {
        std::vector<ks::test::EnvChange> env = unset;
        // The row's changes go after the clearing ones, so a variable named twice must end up with
        // the row's value.
        env.insert(env.end(), c.env.begin(), c.env.end());
        // Starts this same program again for the printing test alone. A new process is needed for
        // each row because the settings are read once per process.
        const auto child = ks::test::RunSelf("FsrSettingsChild.Print", env);
        EXPECT_EQ(child.exit_code, 0) << child.err;
        // Searches instead of comparing, since the test framework's own lines are in the child's
        // output too.
        EXPECT_NE(child.out.find(c.expected), std::string::npos)
            << "expected " << c.expected << "\n" << child.out;
    }
}

} // namespace
