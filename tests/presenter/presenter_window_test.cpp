// The presenter in a window on the private X server, on lavapipe with
// validation: display buffers of every pixel format reach the window's
// pixels aspect-fitted over black bars for each window size (resized as a
// user would), the resolution line, the sRGB word, blank frames for buffers
// a frame cannot be made from, the ring's lazily made and re-made images,
// the wait for a free frame and the last frame shown again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>

#include <unistd.h>

#include "child_process/child_process.h"
#include "gpu/shim/front/perf_stats.h"
#include "gpu/imgui/renderer/imgui_impl_vulkan.h"
#include "gpu/shim/window/window_sdl.h"
#include "gpu/video_core/renderer_vulkan/vk_platform.h"
#include "presenter_harness.h"
#include "vk_recorder/vk_recorder.h"
#include "vulkan_instance/vulkan_instance_test.h"
#include "xvfb/xdotool.h"
#include "xvfb/xvfb.h"

namespace {

using namespace std::chrono_literals;
using ks::test::PresenterHarness;
using ks::test::Region;
using ks::test::RegionCheck;
using ks::test::Rgb;
using ks::test::WindowImage;

constexpr int kTolerance = 3;

class PresenterWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ks::test::StartPrivateXvfb()) GTEST_SKIP() << "Xvfb cannot be started";
        setenv("KS_VK_VALIDATION", "1", 1);
    }
    /// The presenter in its window; validation messages are counted from here
    /// on (the instance's creation draws one from the layer of the test
    /// machines, before any presenter object exists) to the end of teardown.
    PresenterHarness& MakeHarness(s32 width, s32 height, Vulkan::Presenter::Options options = {}) {
        harness = std::make_unique<PresenterHarness>(width, height, 4, std::move(options));
        validation.Start();
        return *harness;
    }
    void TearDown() override {
        if (harness) {
            harness.reset();
            validation.ExpectNone();
        }
    }
    std::unique_ptr<PresenterHarness> harness;
    ks::test::ValidationWatch validation;
};

/// The fitted rectangle shows `inside`; everything else in the window is black.
RegionCheck CheckLetterbox(const WindowImage& image, Region rect, Rgb inside) {
    RegionCheck check = ks::test::CheckRegion(image, rect, inside, kTolerance);
    if (!check.ok) {
        check.message = "inside: " + check.message;
        return check;
    }
    const Rgb black{0, 0, 0};
    const Region bars[] = {
        {0, 0, rect.x, image.height},                                               // left
        {rect.x + rect.width, 0, image.width - rect.x - rect.width, image.height}, // right
        {0, 0, image.width, rect.y},                                                // top
        {0, rect.y + rect.height, image.width, image.height - rect.y - rect.height}, // bottom
    };
    for (const Region& bar : bars) {
        if (bar.width <= 0 || bar.height <= 0) continue;
        RegionCheck outside = ks::test::CheckRegion(image, bar, black, kTolerance);
        if (!outside.ok) {
            outside.message = "bar: " + outside.message;
            return outside;
        }
    }
    return check;
}

struct FormatCase {
    u32 pixel_format;
    u32 r, g, b; // as stored
    Rgb shown;
    u32 srgb_input;
};

// 8-bit sRGB formats show their bytes; 10-bit sRGB values are decoded and
// encoded again; linear 10-bit values are encoded (0.5 -> 188).
const FormatCase kFormats[] = {
    {ks::test::kA8R8G8B8Srgb, 200, 40, 0, {200, 40, 0}, 0},
    {ks::test::kA8B8G8R8Srgb, 0, 90, 220, {0, 90, 220}, 0},
    {ks::test::kA2R10G10B10Srgb, 1023, 512, 0, {255, 128, 0}, 1},
    {ks::test::kA2R10G10B10, 0, 512, 1023, {0, 188, 255}, 0},
    {ks::test::kA2R10G10B10Bt2020Pq, 1023, 0, 1023, {255, 0, 255}, 0},
    {ks::test::kA8R8G8B8Srgb, 20, 220, 30, {20, 220, 30}, 0},
};

struct WindowCase {
    s32 width, height;
    s32 frame_width, frame_height;
    Region rect;
};

// A 16:9 game in each window: the frame size made and where it lands.
const WindowCase kWindows[] = {
    {2560, 1080, 1920, 1080, {320, 0, 1920, 1080}},
    {1280, 1024, 1280, 720, {0, 152, 1280, 720}},
    {1366, 768, 1365, 768, {0, 0, 1365, 768}},
    {1000, 1000, 1000, 562, {0, 219, 1000, 562}},
    {3440, 1440, 2560, 1440, {440, 0, 2560, 1440}},
};

size_t CountLines(const std::string& text, const std::string& line) {
    size_t count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
        ++count;
    }
    return count;
}

TEST_F(PresenterWindow, BuffersOfEveryFormatFillTheFittedRectangleForEveryWindowSize) {
    ::testing::internal::CaptureStdout();
    {
        PresenterHarness& harness = MakeHarness(1920, 1080);
        Vulkan::Presenter& presenter = harness.Presenter();

        // Nothing shown yet: no last frame to show again.
        harness.OnPresentThread([&] { EXPECT_EQ(presenter.PrepareLastFrame(), nullptr); });
        for (const Vulkan::Frame& frame : presenter.Ring().Frames()) {
            EXPECT_FALSE(frame.image) << "frame images are made on first use";
        }
        EXPECT_EQ(presenter.Ring().Frames().size(), presenter.GetSwapchain().GetImageCount());

        // The window already has the game's aspect: every format fills it.
        for (const FormatCase& c : kFormats) {
            const auto group = PresenterHarness::Attribute(c.pixel_format, 640, 360);
            const u64 address = harness.FillBuffer(0, c.pixel_format, 640, 360, c.r, c.g, c.b);
            harness.Flip(group, address);
            EXPECT_EQ(presenter.GetPostProcessingSettings().srgb_input, c.srgb_input)
                << std::hex << c.pixel_format;
            const RegionCheck check = harness.WaitForPixels(
                [&](const WindowImage& image) {
                    return CheckLetterbox(image, {0, 0, 1920, 1080}, c.shown);
                },
                [&] { harness.Flip(group, address); }, "presenter-format");
            EXPECT_TRUE(check.ok) << std::hex << c.pixel_format << ": " << check.message;
        }
        const Vulkan::Frame* first = presenter.Ring().Last();
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->width, 1920u);
        EXPECT_EQ(first->height, 1080u);

        // The user resizes the window: frames follow the window, black bars
        // around them.
        ASSERT_TRUE(ks::test::HasXdotool());
        // At the screen's corner, so that the widest window stays readable.
        ASSERT_TRUE(ks::test::RunXdotool(
            {"windowmove", "--sync", std::to_string(harness.XWindow()), "0", "0"}));
        const auto group = PresenterHarness::Attribute(ks::test::kA8R8G8B8Srgb, 320, 180);
        const u64 address = harness.FillBuffer(1, ks::test::kA8R8G8B8Srgb, 320, 180, 30, 60, 250);
        for (const auto& w : kWindows) {
            ASSERT_TRUE(ks::test::ResizeWindow(harness.XWindow(), w.width, w.height));
            ASSERT_TRUE(harness.WaitForWindowSize(w.width, w.height)) << w.width << "x" << w.height;
            const RegionCheck check = harness.WaitForPixels(
                [&](const WindowImage& image) {
                    return CheckLetterbox(image, w.rect, {30, 60, 250});
                },
                [&] { harness.Flip(group, address); }, "presenter-letterbox");
            EXPECT_TRUE(check.ok) << w.width << "x" << w.height << ": " << check.message;
            harness.Flip(group, address);
            harness.Flip(group, address);
            const Vulkan::Frame* last = presenter.Ring().Last();
            EXPECT_EQ(last->width, static_cast<u32>(w.frame_width)) << w.width << "x" << w.height;
            EXPECT_EQ(last->height, static_cast<u32>(w.frame_height)) << w.width << "x" << w.height;
        }
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    if (HasFailure()) std::fputs(out.c_str(), stderr); // the failures printed meanwhile
    EXPECT_EQ(CountLines(out, "[VK Presenter] Game swapchain image resolution: 640x360 (aspect: "
                              "1.778)\n"),
              1u)
        << out;
    EXPECT_EQ(CountLines(out, "[VK Presenter] Game swapchain image resolution: 320x180 (aspect: "
                              "1.778)\n"),
              1u)
        << out;
    EXPECT_EQ(CountLines(out, "[VK Presenter] Game swapchain image resolution:"), 2u) << out;
}

TEST_F(PresenterWindow, BuffersNoFrameCanShowGiveBlankFramesAndTheFlipCompletes) {
    PresenterHarness& harness = MakeHarness(640, 360);
    const auto red = PresenterHarness::Attribute(ks::test::kA8R8G8B8Srgb, 64, 36);
    const u64 red_address = harness.FillBuffer(0, ks::test::kA8R8G8B8Srgb, 64, 36, 255, 0, 0);
    struct BadCase {
        const char* name;
        Libraries::VideoOut::BufferAttributeGroup group;
        u64 address;
    };
    const BadCase cases[] = {
        {"64-bit float", PresenterHarness::Attribute(ks::test::kA16R16G16B16Float, 64, 36),
         red_address},
        {"unknown format", PresenterHarness::Attribute(0x12345678u, 64, 36), red_address},
        {"zero width", PresenterHarness::Attribute(ks::test::kA8R8G8B8Srgb, 0, 36), red_address},
        {"zero height", PresenterHarness::Attribute(ks::test::kA8R8G8B8Srgb, 64, 0), red_address},
        // Past the end of the memory the harness backs: read as zeros.
        {"unbacked memory", red,
         PresenterHarness::kGuestBase + 4 * PresenterHarness::kBufferStride - 64 * 4},
    };
    for (const BadCase& c : cases) {
        // Red first, so that black proves the bad buffer was handled.
        harness.Flip(red, red_address);
        RegionCheck check = harness.WaitForPixels(
            [&](const WindowImage& image) { return CheckLetterbox(image, {0, 0, 640, 360}, {255, 0, 0}); },
            [&] { harness.Flip(red, red_address); }, "presenter-red");
        ASSERT_TRUE(check.ok) << check.message;
        const u32 shown = VideoCore::DebugStateInstance().FrameNumber();
        harness.Flip(c.group, c.address);
        EXPECT_GT(VideoCore::DebugStateInstance().FrameNumber(), shown) << c.name;
        check = harness.WaitForPixels(
            [&](const WindowImage& image) { return CheckLetterbox(image, {0, 0, 640, 360}, {0, 0, 0}); },
            [&] { harness.Flip(c.group, c.address); }, "presenter-blank");
        EXPECT_TRUE(check.ok) << c.name << ": " << check.message;
    }
    EXPECT_EQ(harness.Presenter().Ring().FreeCount(), harness.Presenter().Ring().Frames().size());
}

TEST_F(PresenterWindow, RingRemakesFramesAfterAResizeAndPreparationWaitsForAFreeFrame) {
    VideoCore::PerfStats& perf = VideoCore::g_perf_stats;
    perf.Reset();
    PresenterHarness& harness = MakeHarness(1280, 720);
    Vulkan::Presenter& presenter = harness.Presenter();
    const auto group = PresenterHarness::Attribute(ks::test::kA8R8G8B8Srgb, 320, 180);
    const u64 address = harness.FillBuffer(0, ks::test::kA8R8G8B8Srgb, 320, 180, 0, 255, 0);

    // The first frame is made at 1920 x 1080 in the swapchain's format.
    Vulkan::Frame* frame = nullptr;
    harness.OnCommandProcessor([&] { frame = presenter.PrepareFrame(group, address); });
    EXPECT_EQ(frame->width, 1920u);
    EXPECT_EQ(frame->height, 1080u);
    harness.OnPresentThread([&] { presenter.Present(frame, false, true); });
    // The present has set the expected size from the window.
    EXPECT_EQ(presenter.ExpectedFrameSize(), (Vulkan::FrameSize{1280, 720}));
    harness.OnCommandProcessor([&] { frame = presenter.PrepareFrame(group, address); });
    EXPECT_EQ(frame->width, 1280u);
    EXPECT_EQ(frame->height, 720u);
    harness.OnPresentThread([&] { presenter.Present(frame, false, true); });

    // Every frame held by the present thread: preparation waits until one returns.
    std::vector<Vulkan::Frame*> held;
    harness.OnPresentThread([&] {
        for (size_t i = 0; i < presenter.Ring().Frames().size(); ++i) {
            held.push_back(presenter.PrepareBlankFrame(true));
        }
    });
    std::atomic<Vulkan::Frame*> prepared{nullptr};
    std::thread command_processor{[&] {
        harness.OnCommandProcessor([&] { prepared = presenter.PrepareFrame(group, address); });
    }};
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(prepared.load(), nullptr) << "preparation ran with every frame held";
    harness.OnPresentThread([&] { presenter.Present(held.back(), false, false); });
    command_processor.join();
    ASSERT_EQ(prepared.load(), held.back());
    held.pop_back();
    harness.OnPresentThread([&] {
        presenter.Present(prepared.load(), false, true);
        for (Vulkan::Frame* blank : held) presenter.Present(blank, false, false);
    });

    // The last frame shown again leaves the ring meanwhile and comes back.
    harness.OnPresentThread([&] {
        Vulkan::Frame* last = presenter.PrepareLastFrame();
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(presenter.Ring().FreeCount(), presenter.Ring().Frames().size() - 1);
        presenter.Present(last, true, true);
        EXPECT_EQ(presenter.Ring().Last(), last);
    });
    EXPECT_EQ(presenter.Ring().FreeCount(), presenter.Ring().Frames().size());

    // Every phase was timed.
    const std::pair<const char*, const std::atomic<u64>*> phases[] = {
        {"getframe", &perf.present_getframe_ticks}, {"acq", &perf.present_acquire_ticks},
        {"prep", &perf.present_prepare_ticks},      {"lock", &perf.present_lock_ticks},
        {"khr", &perf.present_khr_ticks},           {"sub", &perf.present_submit_ticks},
    };
    for (const auto& [label, ticks] : phases) {
        EXPECT_GT(ticks->load(), 0u) << label;
    }

    // HDR is not offered by lavapipe: the word follows, the swapchain stays SDR.
    EXPECT_FALSE(presenter.IsHdrSupported());
    harness.OnPresentThread([&] { presenter.SetHdr(true); });
    EXPECT_EQ(presenter.GetPostProcessingSettings().hdr, 1u);
    EXPECT_FALSE(presenter.GetSwapchain().GetHDR());
    harness.OnPresentThread([&] { presenter.SetHdr(false); });
}

// A frame the size of the buffer, from an 8-bit sRGB buffer with gamma 1 and
// no HDR: the post-processing pass decodes and encodes every value back to
// itself, so a frame in the same byte order is copied instead. Both ways show
// the buffer's own bytes, every value of every channel, exactly.
TEST_F(PresenterWindow, EightBitSrgbBuffersShowTheirOwnBytesWhetherCopiedOrDrawn) {
    constexpr u32 kWidth = 256;
    constexpr u32 kHeight = 144;
    PresenterHarness& harness = MakeHarness(kWidth, kHeight);
    Vulkan::Presenter& presenter = harness.Presenter();
    harness.OnCommandProcessor([&] { presenter.SetExpectedGameSize(kWidth, kHeight); });
    u32 copied_cases = 0;
    u32 rotation = 0; // each case's pattern differs from the last one shown
    for (const u32 pixel_format : {ks::test::kA8R8G8B8Srgb, ks::test::kA8B8G8R8Srgb}) {
        SCOPED_TRACE(pixel_format);
        const auto colour = [r = rotation++](u32 x, u32 y) {
            const u32 values[] = {x, (x + 85 * y) % 256, 255 - x};
            return std::array<u32, 3>{values[r % 3], values[(r + 1) % 3], values[(r + 2) % 3]};
        };
        const auto group = PresenterHarness::Attribute(pixel_format, kWidth, kHeight);
        const u64 address = harness.FillBufferWith(0, pixel_format, kWidth, kHeight, colour);
        const u64 copies = presenter.CopiedFrameCount();
        RegionCheck check;
        for (int attempt = 0; attempt < 100; ++attempt) {
            harness.Flip(group, address);
            const auto image = ks::test::ReadWindowPixels(harness.XWindow());
            ASSERT_TRUE(image);
            check.ok = image->width == static_cast<int>(kWidth) &&
                       image->height == static_cast<int>(kHeight);
            for (u32 y = 0; check.ok && y < kHeight; ++y) {
                for (u32 x = 0; check.ok && x < kWidth; ++x) {
                    const auto [r, g, b] = colour(x, y);
                    const ks::test::Rgb pixel = image->pixels[y * kWidth + x];
                    if (pixel.r != r || pixel.g != g || pixel.b != b) {
                        check.ok = false;
                        check.message = "(" + std::to_string(x) + ", " + std::to_string(y) +
                                        ") shows " + std::to_string(pixel.r) + " " +
                                        std::to_string(pixel.g) + " " + std::to_string(pixel.b);
                    }
                }
            }
            if (check.ok) break;
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_TRUE(check.ok) << check.message;
        if (presenter.CopiedFrameCount() > copies) ++copied_cases;
    }
    EXPECT_EQ(copied_cases, 1u) << "the buffer in the frame's byte order is copied, the other drawn";
}

// A frame copied from a buffer in its own byte order, presented with nothing
// of the overlay over it, records what the native program does: the frame's
// preparation one barrier (the game image's and the frame's transitions)
// and the copy, which leaves the frame in the copy's layout; the present
// the copy into the swapchain image between two barriers, the second one
// taking the image straight to the present and handing the frame back.
TEST_F(PresenterWindow, APresentWithoutOverlayCopiesBetweenTwoBarriers) {
    constexpr u32 kWidth = 256;
    constexpr u32 kHeight = 144;
    PresenterHarness& harness = MakeHarness(kWidth, kHeight);
    Vulkan::Presenter& presenter = harness.Presenter();
    harness.OnCommandProcessor([&] { presenter.SetExpectedGameSize(kWidth, kHeight); });
    const auto group = PresenterHarness::Attribute(ks::test::kA8R8G8B8Srgb, kWidth, kHeight);
    const u64 address = harness.FillBuffer(0, ks::test::kA8R8G8B8Srgb, kWidth, kHeight, 10, 20, 30);
    // The first flip makes the ring's images and settles the swapchain.
    harness.Flip(group, address);
    Vulkan::Frame* frame = nullptr;
    ks::test::VkRecorder recorder{
        {"vkCmdPipelineBarrier2", "vkCmdCopyImage", "vkCmdClearColorImage", "vkCmdBeginRendering"}};
    harness.OnCommandProcessor([&] { frame = presenter.PrepareFrame(group, address); });
    const std::vector<std::string> prepared = recorder.Take();
    std::string prepared_all;
    for (const std::string& line : prepared) prepared_all += line + "\n";
    ASSERT_EQ(prepared.size(), 2u) << prepared_all;
    EXPECT_TRUE(prepared[0].starts_with("vkCmdPipelineBarrier2")) << prepared_all;
    EXPECT_TRUE(prepared[1].starts_with("vkCmdCopyImage")) << prepared_all;
    harness.OnPresentThread([&] { presenter.Present(frame, false, true); });
    const std::vector<std::string> lines = recorder.Take();
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    ASSERT_EQ(lines.size(), 3u) << all;
    EXPECT_TRUE(lines[0].starts_with("vkCmdPipelineBarrier2")) << all;
    EXPECT_TRUE(lines[1].starts_with("vkCmdCopyImage")) << all;
    EXPECT_TRUE(lines[2].starts_with("vkCmdPipelineBarrier2")) << all;
    EXPECT_NE(lines[2].find(">1000001002"), std::string::npos) << "the second barrier presents: " << all;
}

// Lavapipe offers no HDR10 surface: the swapchain's format choice is stood
// in for, switching to the sRGB twin of the SDR format, so that the whole
// switch runs for real (device idle, swapchain re-created in the other
// format, the overlay told, frames re-made) and what the window shows can be
// checked: with the HDR word the pass writes linear colour, which the sRGB
// swapchain image encodes again, so the buffer's colour is shown either way.
TEST_F(PresenterWindow, HdrSwitchRemakesTheSwapchainTheOverlayAndEveryFrame) {
    std::optional<vk::SurfaceFormatKHR> sdr;
    std::optional<vk::SurfaceFormatKHR> stand_in;
    Vulkan::Presenter::Options options;
    options.choose_surface_format = [&](std::span<const vk::SurfaceFormatKHR> formats,
                                        bool hdr_allowed) {
        Vulkan::SurfaceFormatChoice choice = Vulkan::ChooseSurfaceFormat(formats, hdr_allowed);
        sdr = choice.sdr;
        const vk::Format twin = sdr && sdr->format == vk::Format::eB8G8R8A8Unorm
                                    ? vk::Format::eB8G8R8A8Srgb
                                    : vk::Format::eR8G8B8A8Srgb;
        for (const vk::SurfaceFormatKHR& format : formats) {
            if (format.format == twin) {
                stand_in = format;
                choice.hdr = format;
                choice.hdr_supported = true;
            }
        }
        return choice;
    };
    PresenterHarness& harness = MakeHarness(640, 360, std::move(options));
    if (!stand_in) GTEST_SKIP() << "the surface offers no sRGB format to stand in";
    Vulkan::Presenter& presenter = harness.Presenter();
    const Vulkan::Swapchain& swapchain = presenter.GetSwapchain();
    ASSERT_TRUE(presenter.IsHdrSupported());
    const auto group = PresenterHarness::Attribute(ks::test::kA8R8G8B8Srgb, 320, 180);
    const u64 address = harness.FillBuffer(0, ks::test::kA8R8G8B8Srgb, 320, 180, 200, 40, 0);
    harness.Flip(group, address);
    const auto overlay_builds = [&] {
        u32 builds = 0;
        harness.OnPresentThread([&] { builds = ImGui::Vulkan::GetStats().pipeline_builds; });
        return builds;
    };
    u32 builds = overlay_builds();

    struct Step {
        bool hdr;
        vk::Format image_format;
    };
    const Step steps[] = {{true, stand_in->format}, {false, sdr->format}, {true, stand_in->format}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.hdr ? "to HDR" : "to SDR");
        harness.Flip(group, address, step.hdr);
        EXPECT_EQ(swapchain.GetHDR(), step.hdr);
        EXPECT_EQ(swapchain.GetImageFormat(), step.image_format);
        EXPECT_EQ(swapchain.GetExtent(), (vk::Extent2D{640, 360}));
        EXPECT_EQ(presenter.GetPostProcessingSettings().hdr, step.hdr ? 1u : 0u);
        EXPECT_EQ(overlay_builds(), ++builds) << "the overlay draws in the new format";
        // Every frame is re-made on its next use, at the same size; its
        // format stays the SDR one (the pass's pipeline is built for it, and
        // validation would object to anything else).
        for (size_t i = 0; i < presenter.Ring().Frames().size(); ++i) {
            harness.Flip(group, address, step.hdr);
        }
        for (const Vulkan::Frame& frame : presenter.Ring().Frames()) {
            EXPECT_EQ(frame.hdr, step.hdr) << "frame " << int{frame.index};
            EXPECT_EQ(frame.width, 640u);
            EXPECT_EQ(frame.height, 360u);
        }
        const RegionCheck check = harness.WaitForPixels(
            [&](const WindowImage& image) {
                return CheckLetterbox(image, {0, 0, 640, 360}, {200, 40, 0});
            },
            [&] { harness.Flip(group, address, step.hdr); }, "presenter-hdr");
        EXPECT_TRUE(check.ok) << check.message;
    }
    // The same state again changes nothing.
    harness.Flip(group, address, true);
    EXPECT_EQ(overlay_builds(), builds);
}

// The window's size comes from the presenter's seam: a zero side presents
// nothing (no swapchain of that size, no expected size from it), hands the
// frame back uncounted, also for blank and last frames; presenting resumes
// when the size returns.
/// Whether the thread sleeps (state S in /proc).
bool ThreadSleeps(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t end = text.rfind(')');
    return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'S';
}

// On a CPU device the present waits for its frame before it takes the
// queue's lock: while the frame cannot render (the queue held at a gate),
// the present thread sleeps and the command processor may still submit.
// (The driver's present waits for the frame itself; under the lock, every
// submission of the command processor waited behind it.)
TEST_F(PresenterWindow, WhileTheFrameRendersThePresentLeavesTheQueueLockFree) {
    PresenterHarness& harness = MakeHarness(320, 200);
    Vulkan::Presenter& presenter = harness.Presenter();
    if (!presenter.GetInstance().IsCpuDevice()) GTEST_SKIP() << "not a CPU device";
    const auto group = PresenterHarness::Attribute(ks::test::kA8R8G8B8Srgb, 320, 180);
    const u64 address = harness.FillBuffer(0, ks::test::kA8R8G8B8Srgb, 320, 180, 0, 0, 255);
    harness.Flip(group, address); // the next swapchain image is acquired ahead

    const vk::Device device = presenter.GetInstance().GetDevice();
    const vk::SemaphoreTypeCreateInfo type{.semaphoreType = vk::SemaphoreType::eTimeline};
    const vk::SemaphoreCreateInfo create{.pNext = &type};
    vk::Semaphore gate;
    ASSERT_EQ(device.createSemaphore(&create, nullptr, &gate, Vulkan::Dispatcher()),
              vk::Result::eSuccess);
    Vulkan::Frame* frame = nullptr;
    harness.OnCommandProcessor([&] {
        Vulkan::SubmitInfo info;
        info.AddWait(gate, 1);
        presenter.GetDrawScheduler().Flush(info, Vulkan::Scheduler::FlushReason::SubmitDone);
        frame = presenter.PrepareFrame(group, address); // queued behind the gate
    });
    std::atomic<pid_t> tid{0};
    std::atomic<bool> presented{false};
    std::thread present([&] {
        tid = gettid();
        presenter.Present(frame, false, true);
        presented = true;
    });
    bool free_while_waiting = false;
    for (int i = 0; i < 2000 && !free_while_waiting; ++i) {
        if (tid.load() != 0 && ThreadSleeps(tid.load()) && Vulkan::Scheduler::submit_mutex.try_lock()) {
            Vulkan::Scheduler::submit_mutex.unlock();
            free_while_waiting = !presented.load();
        }
        if (!free_while_waiting) std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(free_while_waiting) << "the present held the queue's lock while its frame waited";
    const vk::SemaphoreSignalInfo signal{.semaphore = gate, .value = 1};
    EXPECT_EQ(device.signalSemaphore(&signal, Vulkan::Dispatcher()), vk::Result::eSuccess);
    present.join();
    EXPECT_TRUE(presented.load());
    harness.OnCommandProcessor([&] { ASSERT_TRUE(presenter.GetDrawScheduler().Finish()); });
    device.destroySemaphore(gate, nullptr, Vulkan::Dispatcher());
}

TEST_F(PresenterWindow, AZeroSizeWindowPresentsNothingAndTheFrameGoesBack) {
    std::atomic<bool> zero_width{false};
    std::atomic<bool> zero_height{false};
    Vulkan::Presenter::Options options;
    options.window_size = [&] {
        return Vulkan::FrameSize{zero_width ? 0 : harness->Window().GetWidth(),
                                 zero_height ? 0 : harness->Window().GetHeight()};
    };
    PresenterHarness& harness = MakeHarness(640, 360, std::move(options));
    Vulkan::Presenter& presenter = harness.Presenter();
    const Vulkan::Swapchain& swapchain = presenter.GetSwapchain();
    const size_t ring_size = presenter.Ring().Frames().size();
    const auto red = PresenterHarness::Attribute(ks::test::kA8R8G8B8Srgb, 320, 180);
    const u64 red_address = harness.FillBuffer(0, ks::test::kA8R8G8B8Srgb, 320, 180, 255, 0, 0);
    const auto green = PresenterHarness::Attribute(ks::test::kA8R8G8B8Srgb, 320, 180);
    const u64 green_address = harness.FillBuffer(1, ks::test::kA8R8G8B8Srgb, 320, 180, 0, 255, 0);

    struct ZeroCase {
        const char* name;
        bool width, height;
    };
    const ZeroCase cases[] = {{"0x0", true, true}, {"0 wide", true, false}, {"0 high", false, true}};
    for (const ZeroCase& c : cases) {
        SCOPED_TRACE(c.name);
        harness.Flip(red, red_address);
        RegionCheck check = harness.WaitForPixels(
            [&](const WindowImage& image) { return CheckLetterbox(image, {0, 0, 640, 360}, {255, 0, 0}); },
            [&] { harness.Flip(red, red_address); }, "presenter-before-zero");
        ASSERT_TRUE(check.ok) << check.message;

        zero_width = c.width;
        zero_height = c.height;
        const u32 counted = VideoCore::DebugStateInstance().FrameNumber();
        const Vulkan::FrameSize expected = presenter.ExpectedFrameSize();
        for (int i = 0; i < 2 * static_cast<int>(ring_size); ++i) {
            harness.Flip(green, green_address);
            EXPECT_EQ(presenter.Ring().FreeCount(), ring_size) << "the frame went back";
        }
        harness.OnPresentThread([&] {
            Vulkan::Frame* last = presenter.PrepareLastFrame();
            ASSERT_NE(last, nullptr) << "a frame never shown is the last frame";
            presenter.Present(last, true, true);
            presenter.Present(presenter.PrepareBlankFrame(true), false, false);
        });
        EXPECT_EQ(presenter.Ring().FreeCount(), ring_size);
        EXPECT_EQ(VideoCore::DebugStateInstance().FrameNumber(), counted) << "nothing counted";
        EXPECT_EQ(swapchain.GetWidth(), 640u);
        EXPECT_EQ(swapchain.GetHeight(), 360u);
        EXPECT_EQ(presenter.ExpectedFrameSize(), expected);
        // Nothing new reached the window.
        const auto image = ks::test::ReadWindowPixels(harness.XWindow());
        ASSERT_TRUE(image);
        check = CheckLetterbox(*image, {0, 0, 640, 360}, {255, 0, 0});
        EXPECT_TRUE(check.ok) << check.message;

        zero_width = false;
        zero_height = false;
        check = harness.WaitForPixels(
            [&](const WindowImage& image) { return CheckLetterbox(image, {0, 0, 640, 360}, {0, 255, 0}); },
            [&] { harness.Flip(green, green_address); }, "presenter-after-zero");
        EXPECT_TRUE(check.ok) << check.message;
        EXPECT_GT(VideoCore::DebugStateInstance().FrameNumber(), counted);
    }
}

// FSR 1 on: a window wider than the buffer upscales through the FSR pass.
TEST(PresenterFsrChild, UpscalesIntoAWiderWindow) {
    if (!ks::test::IsChild()) GTEST_SKIP() << "runs as a child of PresenterFsr";
    ASSERT_TRUE(ks::test::StartPrivateXvfb());
    PresenterHarness harness{1280, 720};
    const auto group = PresenterHarness::Attribute(ks::test::kA8R8G8B8Srgb, 320, 180);
    const u64 address = harness.FillBuffer(0, ks::test::kA8R8G8B8Srgb, 320, 180, 200, 40, 0);
    harness.Flip(group, address);
    harness.Flip(group, address);
    EXPECT_TRUE(harness.Presenter().GetFsrSettings().enable);
    EXPECT_TRUE(VideoCore::DebugStateInstance().fsr_active.load());
    const RegionCheck check = harness.WaitForPixels(
        [&](const WindowImage& image) {
            // Away from the edges, where sharpening may ring.
            return ks::test::CheckRegion(image, {100, 100, 1080, 520}, {200, 40, 0}, 6);
        },
        [&] { harness.Flip(group, address); }, "presenter-fsr");
    EXPECT_TRUE(check.ok) << check.message;
}

TEST(PresenterFsr, RunsWhenEnabledAndTheWindowIsWider) {
    const auto child = ks::test::RunSelf("PresenterFsrChild.UpscalesIntoAWiderWindow",
                                         {{"KS_FSR1", "1"}, {"KS_VK_VALIDATION", "1"}});
    EXPECT_EQ(child.exit_code, 0) << child.out << child.err;
}

} // namespace
