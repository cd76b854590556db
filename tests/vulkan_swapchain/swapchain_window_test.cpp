// The swapchain of a real window on the private X server, on lavapipe with
// validation: cleared colours reach the window's pixels, a resize re-creates
// the swapchain once and the next colour fills the new size, and switching
// HDR off in SDR does nothing; a killed X server ends the process with the
// STOP line. Each scenario runs in a child process (the first with the
// debug log on); the parent reads its log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include <unistd.h>

#include "child_process/child_process.h"
#include "gpu/shim/window/window_sdl.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"
#include "gpu/video_core/renderer_vulkan/vk_swapchain.h"
#include "vk_frames/vk_frames.h"
#include "vulkan_instance/vulkan_instance_test.h"
#include "xvfb/window_pixels.h"
#include "xvfb/xdotool.h"
#include "xvfb/xvfb.h"

namespace {

using namespace std::chrono_literals;
using ks::test::Rgb;

struct Colour {
    std::array<float, 4> clear;
    Rgb expected;
};

const Colour kRed{{1, 0, 0, 1}, {255, 0, 0}};
const Colour kGreen{{0, 1, 0, 1}, {0, 255, 0}};
const Colour kBlue{{0, 0, 1, 1}, {0, 0, 255}};
const Colour kGrey{{0.5f, 0.25f, 0.75f, 1}, {128, 64, 191}};

class SwapchainWindowChild : public ks::test::VulkanInstanceTest {
protected:
    void SetUp() override {
        if (!ks::test::IsChild()) GTEST_SKIP() << "runs as a child of SwapchainWindow";
        ASSERT_TRUE(ks::test::StartPrivateXvfb());
        ks::test::VulkanInstanceTest::SetUp();
    }
};

void Pump(Frontend::WindowSDL& window, std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) {
        window.PollEvents();
        std::this_thread::sleep_for(2ms);
    }
}

// One frame as the presenter makes it: re-create when the window size
// differs, acquire, clear, submit, present under the submit mutex.
void ClearAndPresent(Vulkan::Scheduler& scheduler, Vulkan::Swapchain& swapchain,
                     const Frontend::WindowSDL& window, const Colour& colour) {
    const u32 width = static_cast<u32>(window.GetWidth());
    const u32 height = static_cast<u32>(window.GetHeight());
    if (width != swapchain.GetWidth() || height != swapchain.GetHeight()) {
        std::scoped_lock lock{Vulkan::Scheduler::submit_mutex};
        swapchain.Recreate(width, height);
    }
    if (!swapchain.AcquireNextImage()) {
        {
            std::scoped_lock lock{Vulkan::Scheduler::submit_mutex};
            swapchain.Recreate(width, height);
        }
        ASSERT_TRUE(swapchain.AcquireNextImage());
    }
    const vk::CommandBuffer cmd = scheduler.CommandBuffer();
    const vk::ImageSubresourceRange range{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
    const vk::ImageMemoryBarrier2 to_clear{
        .srcStageMask = vk::PipelineStageFlagBits2::eAllCommands,
        .srcAccessMask = vk::AccessFlagBits2::eNone,
        .dstStageMask = vk::PipelineStageFlagBits2::eClear,
        .dstAccessMask = vk::AccessFlagBits2::eTransferWrite,
        .oldLayout = vk::ImageLayout::eUndefined,
        .newLayout = vk::ImageLayout::eTransferDstOptimal,
        .image = swapchain.Image(),
        .subresourceRange = range,
    };
    const vk::DependencyInfo before{.imageMemoryBarrierCount = 1, .pImageMemoryBarriers = &to_clear};
    cmd.pipelineBarrier2(&before, Vulkan::Dispatcher());
    const vk::ClearColorValue value{colour.clear};
    cmd.clearColorImage(swapchain.Image(), vk::ImageLayout::eTransferDstOptimal, &value, 1, &range,
                        Vulkan::Dispatcher());
    const vk::ImageMemoryBarrier2 to_present{
        .srcStageMask = vk::PipelineStageFlagBits2::eClear,
        .srcAccessMask = vk::AccessFlagBits2::eTransferWrite,
        .dstStageMask = vk::PipelineStageFlagBits2::eNone,
        .dstAccessMask = vk::AccessFlagBits2::eNone,
        .oldLayout = vk::ImageLayout::eTransferDstOptimal,
        .newLayout = vk::ImageLayout::ePresentSrcKHR,
        .image = swapchain.Image(),
        .subresourceRange = range,
    };
    const vk::DependencyInfo after{.imageMemoryBarrierCount = 1,
                                   .pImageMemoryBarriers = &to_present};
    cmd.pipelineBarrier2(&after, Vulkan::Dispatcher());
    ks::test::SubmitAndPresent(scheduler, swapchain, width, height);
}

// Waits until the whole window shows the colour; reports the last check.
ks::test::RegionCheck WaitForColour(Frontend::WindowSDL& window, const Colour& colour,
                                    const char* name) {
    const auto id = reinterpret_cast<std::uintptr_t>(window.GetWindowInfo().render_surface);
    ks::test::RegionCheck check;
    for (int i = 0; i < 100; ++i) {
        window.PollEvents();
        const auto image = ks::test::ReadWindowPixels(id);
        if (!image) continue;
        check = ks::test::CheckRegion(*image, {0, 0, window.GetWidth(), window.GetHeight()},
                                      colour.expected, 2);
        if (check.ok) return check;
        if (i == 99) check.message += ks::test::SavePngOnFailure(*image, check, name);
        std::this_thread::sleep_for(20ms);
    }
    return check;
}

TEST_F(SwapchainWindowChild, ClearsPresentsResizesAndKeepsSdr) {
    Frontend::WindowSDL window{320, 200, "ks swapchain"};
    Pump(window, 200ms);
    Vulkan::Swapchain swapchain{Vk(), window.GetWindowInfo(), static_cast<u32>(window.GetWidth()),
                                static_cast<u32>(window.GetHeight())};
    EXPECT_EQ(swapchain.GetSurfaceFormat().format, vk::Format::eB8G8R8A8Unorm);
    EXPECT_FALSE(swapchain.GetHDR());
    EXPECT_FALSE(swapchain.HasHDRSupport()); // KS_HDR unset
    EXPECT_EQ(swapchain.GetExtent().width, 320u);
    EXPECT_EQ(swapchain.GetExtent().height, 200u);
    Vulkan::Scheduler scheduler{Vk()};

    // The acquire semaphores rotate 0, 1, 2, ... whatever images come back.
    const u32 count = swapchain.GetImageCount();
    ASSERT_GE(count, 2u);
    const Colour colours[] = {kRed, kGreen, kBlue, kGrey};
    for (u32 frame = 0; frame < 2 * count; ++frame) {
        EXPECT_EQ(swapchain.GetFrameIndex(), frame % count) << "frame " << frame;
        const Colour& colour = colours[frame % std::size(colours)];
        ClearAndPresent(scheduler, swapchain, window, colour);
        if (frame < std::size(colours)) {
            const auto check = WaitForColour(window, colour, "swapchain-colour");
            EXPECT_TRUE(check.ok) << "frame " << frame << ": " << check.message;
        }
    }

    // SetHDR(false) in SDR: no wait, no re-creation (the log shows none).
    std::printf("-- SDR switch\n");
    std::fflush(stdout);
    swapchain.SetHDR(false);
    std::fprintf(stderr, "-- after SDR switch\n");

    // The user drags the window to a new size.
    const auto id = reinterpret_cast<std::uintptr_t>(window.GetWindowInfo().render_surface);
    ASSERT_TRUE(ks::test::ResizeWindow(id, 400, 300));
    for (int i = 0; i < 500 && window.GetWidth() != 400; ++i) Pump(window, 10ms);
    ASSERT_EQ(window.GetWidth(), 400);
    ASSERT_EQ(window.GetHeight(), 300);
    ClearAndPresent(scheduler, swapchain, window, kBlue);
    EXPECT_EQ(swapchain.GetExtent().width, 400u);
    EXPECT_EQ(swapchain.GetExtent().height, 300u);
    EXPECT_LT(swapchain.GetFrameIndex(), swapchain.GetImageCount());
    const auto check = WaitForColour(window, kBlue, "swapchain-resized");
    EXPECT_TRUE(check.ok) << check.message;
    ASSERT_TRUE(scheduler.Finish());
}

// The X server goes away under a presenting swapchain: the next frame finds
// the surface lost and the runtime stops with its STOP line and the
// library-stop code (the process ends here; it never returns).
TEST_F(SwapchainWindowChild, LostServerStopsTheRuntime) {
    Frontend::WindowSDL window{320, 200, "ks swapchain"};
    Pump(window, 200ms);
    Vulkan::Swapchain swapchain{Vk(), window.GetWindowInfo(), static_cast<u32>(window.GetWidth()),
                                static_cast<u32>(window.GetHeight())};
    Vulkan::Scheduler scheduler{Vk()};
    ClearAndPresent(scheduler, swapchain, window, kRed);
    ASSERT_TRUE(scheduler.Finish());
    ks::test::KillPrivateXvfb();
    // What the presenter does each frame: re-create when the acquire asks
    // for it (or the size changed), then present.
    for (int frame = 0; frame < 3; ++frame) {
        if (!swapchain.AcquireNextImage()) {
            std::scoped_lock lock{Vulkan::Scheduler::submit_mutex};
            swapchain.Recreate(swapchain.GetWidth(), swapchain.GetHeight());
        }
    }
    std::scoped_lock lock{Vulkan::Scheduler::submit_mutex};
    swapchain.Recreate(swapchain.GetWidth(), swapchain.GetHeight());
    FAIL() << "the swapchain went on without its surface";
}

// The window thread's voluntary context switches: each a sleep it was woken from.
long WakeUps(pid_t tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    }
    return -1;
}

// The window made and waited on by its own thread, as the runtime does, while
// this thread presents: the swapchain's requests and their replies go over a
// connection of their own, so the window thread sleeps through the frames
// (a few wakes for SDL's own timers; a shared connection wakes it on every
// reply, at least once a frame).
TEST_F(SwapchainWindowChild, PresentingNeverWakesTheWindowThread) {
    std::atomic<Frontend::WindowSDL*> shared{nullptr};
    std::atomic<bool> done{false};
    std::atomic<pid_t> window_tid{0};
    std::thread window_thread([&] {
        window_tid = gettid();
        Frontend::WindowSDL window{320, 200, "ks swapchain wait"};
        window.PollEvents();
        shared = &window;
        while (!done) window.WaitEvents(60'000);
        shared = nullptr;
    });
    while (shared.load() == nullptr) std::this_thread::yield();
    Frontend::WindowSDL& window = *shared.load();
    {
        Vulkan::Swapchain swapchain{Vk(), window.GetWindowInfo(), static_cast<u32>(window.GetWidth()),
                                    static_cast<u32>(window.GetHeight())};
        Vulkan::Scheduler scheduler{Vk()};
        ClearAndPresent(scheduler, swapchain, window, kRed);
        ASSERT_TRUE(scheduler.Finish());
        constexpr int kFrames = 40;
        const long before = WakeUps(window_tid);
        for (int frame = 0; frame < kFrames; ++frame) {
            ClearAndPresent(scheduler, swapchain, window, frame % 2 ? kGreen : kBlue);
            ASSERT_TRUE(scheduler.Finish());
        }
        const long woken = WakeUps(window_tid) - before;
        EXPECT_GE(before, 0);
        EXPECT_LT(woken, kFrames / 4) << "the window thread woke " << woken << " times in "
                                      << kFrames << " frames";
    }
    done = true;
    window.BeginTextInput("", "stop"); // ends the wait
    window_thread.join();
}

TEST(SwapchainWindow, PresentingNeverWakesTheWindowThread) {
    const auto child = ks::test::RunSelf("SwapchainWindowChild.PresentingNeverWakesTheWindowThread");
    ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
    if (child.out.find("[  SKIPPED ]") != std::string::npos) {
        GTEST_SKIP() << "the child skipped:\n" << child.out;
    }
    EXPECT_THAT(child.out, ::testing::HasSubstr("[  PASSED  ] 1 test"));
}

TEST(SwapchainWindow, ALostServerEndsWithTheStopLine) {
    const auto child = ks::test::RunSelf("SwapchainWindowChild.LostServerStopsTheRuntime");
    if (child.out.find("[  SKIPPED ]") != std::string::npos) {
        GTEST_SKIP() << "the child skipped:\n" << child.out;
    }
    EXPECT_EQ(child.signal, 0) << child.out << child.err;
    EXPECT_EQ(child.exit_code, 21) << child.out << child.err;
    EXPECT_THAT(child.err, ::testing::HasSubstr("STOP: the game's window can no longer be shown ("))
        << child.out;
}

TEST(SwapchainWindow, PresentsInARealWindowAndReCreatesOnceOnResize) {
    if (!ks::test::HasXdotool()) GTEST_SKIP() << "xdotool is not installed";
    const auto child = ks::test::RunSelf("SwapchainWindowChild.ClearsPresentsResizesAndKeepsSdr",
                                         {{"KS_GPU_LOG", "debug"},
                                          {"KS_HDR", std::nullopt},
                                          {"DH_HDR", std::nullopt}});
    ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
    if (child.out.find("[  SKIPPED ]") != std::string::npos) {
        GTEST_SKIP() << "the child skipped:\n" << child.out;
    }
    std::vector<std::string> recreations;
    for (const std::string& line : ks::test::Lines(child.err)) {
        if (line.find("Recreate the swapchain:") != std::string::npos) recreations.push_back(line);
    }
    ASSERT_EQ(recreations.size(), 1u) << child.err;
    EXPECT_THAT(recreations[0], ::testing::HasSubstr("<Debug>"));
    EXPECT_THAT(recreations[0],
                ::testing::HasSubstr("Recreate the swapchain: width=400 height=300 HDR=false"));
    // The validation layer prints its messages itself. The instance's layer
    // settings are unknown to older layers and draw one message at creation,
    // before the window exists; nothing else may appear.
    for (const std::string& line : ks::test::Lines(child.out + child.err)) {
        if (line.find("Validation Error") != std::string::npos) {
            EXPECT_THAT(line, ::testing::HasSubstr("VUID-VkInstanceCreateInfo-pNext-pNext"));
        }
        EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr("Validation Warning")));
    }
}

} // namespace
