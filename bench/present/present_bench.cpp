// One 1920x1080 display buffer prepared into a frame and presented in a
// 1920x1080 window per iteration (upload, post-processing or the copy that
// stands for it, blit into the swapchain image, overlay, queue present; the
// next frame is prepared on the command-processor thread while the present
// thread shows the last one), against the floor: a plain Vulkan loop that
// blits a 1920x1080 image into the swapchain of a window of the same size
// and presents it (same device, same present mode).
#include <benchmark/benchmark.h>

#include <memory>
#include <thread>

#include "gpu/shim/window/window_sdl.h"
#include "gpu/video_core/renderer_vulkan/presenter/frame_fit.h"
#include "gpu/video_core/renderer_vulkan/vk_platform.h"
#include "gpu/video_core/texture_cache/image.h"
#include "presenter_harness.h"
#include "vk_frames/vk_frames.h"
#include "xvfb/xvfb.h"

namespace {

constexpr s32 kWidth = 1920;
constexpr s32 kHeight = 1080;

bool StartDisplay(benchmark::State& state) {
    if (!ks::test::StartPrivateXvfb()) {
        state.SkipWithError("Xvfb cannot be started");
        return false;
    }
    return true;
}

// Argument: the buffer's pixel format. An 8-bit sRGB buffer at the frame's
// size is copied into the frame (the post-processing pass would store the
// same bytes); a 10-bit one is drawn by the pass.
void BM_PrepareAndPresent(benchmark::State& state) {
    if (!StartDisplay(state)) return;
    const u32 pixel_format = static_cast<u32>(state.range(0));
    ks::test::PresenterHarness harness{kWidth, kHeight, 1};
    const auto group = ks::test::PresenterHarness::Attribute(pixel_format, kWidth, kHeight);
    const u64 address = harness.FillBuffer(0, pixel_format, kWidth, kHeight, 200, 40, 0);
    Vulkan::Presenter& presenter = harness.Presenter();
    harness.Flip(group, address);
    // As in the runtime, the next flip is prepared while the last one is shown.
    Vulkan::Frame* ready = nullptr;
    harness.OnCommandProcessor([&] { ready = presenter.PrepareFrame(group, address); });
    for (auto _ : state) {
        Vulkan::Frame* shown = ready;
        std::thread present{[&] {
            harness.OnPresentThread([&] { presenter.Present(shown, false, true); });
        }};
        harness.OnCommandProcessor([&] { ready = presenter.PrepareFrame(group, address); });
        present.join();
    }
    harness.OnPresentThread([&] { presenter.Present(ready, false, true); });
    harness.OnCommandProcessor([&] { (void)presenter.GetDrawScheduler().Finish(); });
    state.counters["copied"] = static_cast<double>(presenter.CopiedFrameCount());
}

void BM_PlainBlitPresentFloor(benchmark::State& state) {
    if (!StartDisplay(state)) return;
    ks::test::HarnessWindow window{kWidth, kHeight};
    Frontend::WindowSDL& sdl = window.Window();
    Vulkan::Instance instance{sdl.GetWindowInfo(), -1, false, false};
    Vulkan::Scheduler scheduler{instance};
    Vulkan::Swapchain swapchain{instance, sdl.GetWindowInfo(), static_cast<u32>(kWidth),
                                static_cast<u32>(kHeight)};
    VideoCore::UniqueImage source{instance.GetDevice(), instance.GetAllocator()};
    source.Create(vk::ImageCreateInfo{
        .imageType = vk::ImageType::e2D,
        .format = vk::Format::eB8G8R8A8Unorm,
        .extent = {static_cast<u32>(kWidth), static_cast<u32>(kHeight), 1},
        .mipLevels = 1,
        .arrayLayers = 1,
        .usage = vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eTransferDst,
    });
    const vk::ImageSubresourceRange range{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
    {
        const vk::CommandBuffer cmd = scheduler.CommandBuffer();
        ks::test::Transition(cmd, source.image, vk::ImageLayout::eUndefined,
                             vk::ImageLayout::eTransferDstOptimal);
        const vk::ClearColorValue colour{std::array<f32, 4>{0.8f, 0.2f, 0, 1}};
        cmd.clearColorImage(source.image, vk::ImageLayout::eTransferDstOptimal, &colour, 1, &range,
                            Vulkan::Dispatcher());
        ks::test::Transition(cmd, source.image, vk::ImageLayout::eTransferDstOptimal,
                             vk::ImageLayout::eTransferSrcOptimal);
        (void)scheduler.Finish();
    }
    const vk::ImageBlit region = Vulkan::MakeImageBlitStretch(kWidth, kHeight, kWidth, kHeight);
    for (auto _ : state) {
        if (!swapchain.AcquireNextImage()) {
            std::scoped_lock lock{Vulkan::Scheduler::submit_mutex};
            swapchain.Recreate(kWidth, kHeight);
            continue;
        }
        const vk::CommandBuffer cmd = scheduler.CommandBuffer();
        ks::test::Transition(cmd, swapchain.Image(), vk::ImageLayout::eUndefined,
                             vk::ImageLayout::eTransferDstOptimal);
        cmd.blitImage(source.image, vk::ImageLayout::eTransferSrcOptimal, swapchain.Image(),
                      vk::ImageLayout::eTransferDstOptimal, 1, &region, vk::Filter::eLinear,
                      Vulkan::Dispatcher());
        ks::test::Transition(cmd, swapchain.Image(), vk::ImageLayout::eTransferDstOptimal,
                             vk::ImageLayout::ePresentSrcKHR);
        ks::test::SubmitAndPresent(scheduler, swapchain, kWidth, kHeight);
    }
    (void)scheduler.Finish();
}

BENCHMARK(BM_PlainBlitPresentFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PrepareAndPresent)
    ->Arg(ks::test::kA8R8G8B8Srgb)
    ->Arg(ks::test::kA2R10G10B10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
