// A 64 MiB image round trip through the transfer runtime on the test device:
// bytes into upload staging, UploadImage, DownloadImage, wait, bytes out of
// download staging. The floor is one memcpy of the same 64 MiB on the same
// machine; a device that is itself the CPU makes four such copies.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "gpu/video_core/buffer_cache/buffer.h"
#include "gpu/video_core/renderer_vulkan/vk_runtime.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"
#include "gpu/video_core/texture_cache/image.h"
#include "vulkan_instance/vulkan_instance_test.h"

namespace {

// Compares a 4096 x 4096 RGBA8 image's trip to the GPU and back with a plain memcpy of the same
// byte count. The round trip creates its scheduler, runtime, image and staging buffers once,
// before timing, and reuses them in each iteration. An iteration waits for its GPU work before it
// reads the result, so the staging buffers are idle when the next one overwrites them.
constexpr u32 kSide = 4096;
// Four bytes per texel matches eR8G8B8A8Unorm below: 4096 * 4096 * 4 = 67108864.
constexpr u64 kBytes = u64{kSide} * kSide * 4;

void BM_Memcpy64MiB(benchmark::State& state) {
    std::vector<u8> from(kBytes, 0x5A);
    std::vector<u8> to(kBytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kBytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_Memcpy64MiB)->Unit(benchmark::kMillisecond);

void BM_ImageRoundTrip64MiB(benchmark::State& state) {
    std::string why_not;
    Vulkan::Instance* instance = ks::test::SharedVulkanInstance(&why_not);
    if (instance == nullptr) {
        state.SkipWithError(why_not.c_str());
        return;
    }
    auto scheduler = std::make_unique<Vulkan::Scheduler>(*instance);
    auto runtime = std::make_unique<Vulkan::Runtime>(*instance, *scheduler);
    // The hook holds a reference to the local runtime pointer, so no submit may happen once
    // runtime has been reset.
    scheduler->SetSubmitInfoHook([&](Vulkan::SubmitInfo&) { runtime->FlushOnSubmit(); });
    auto image = std::make_unique<VideoCore::Image>(
        *instance, VideoCore::ImageInfo{.format = vk::Format::eR8G8B8A8Unorm,
                                        .width = kSide,
                                        .height = kSide});
    auto upload = std::make_unique<VideoCore::Buffer>(*instance, 0, kBytes,
                                                      VideoCore::MemoryType::HostUncached, "up");
    auto download = std::make_unique<VideoCore::Buffer>(
        *instance, 0, kBytes, VideoCore::MemoryType::HostCached, "down");
    std::vector<u8> source(kBytes, 0xA5);
    std::vector<u8> result(kBytes);
    // Row length and image height stay zero, which Vulkan reads as tightly packed: 4096 * 4 =
    // 16384 bytes per row.
    const vk::BufferImageCopy region{
        .imageSubresource = {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
        .imageExtent = {kSide, kSide, 1},
    };
    for (auto _ : state) {
        std::memcpy(upload->Mapped().data(), source.data(), kBytes);
        upload->Flush(0, kBytes);
        runtime->UploadImage(image.get(), upload.get(), std::span{&region, 1});
        runtime->DownloadImage(image.get(), download.get(), std::span{&region, 1});
        if (!scheduler->Finish()) {
            state.SkipWithError("wait failed");
            break;
        }
        // Must follow the wait and precede the read, or the CPU could see stale cache lines.
        download->Invalidate(0, kBytes);
        std::memcpy(result.data(), download->Mapped().data(), kBytes);
        benchmark::DoNotOptimize(result.data());
    }
    // Counts the 64 MiB once per round trip, not once per copy.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
    // Pending operations are drained while everything they may use still exists; the scheduler
    // goes last because the runtime was built on it.
    scheduler->DrainPendingOperations();
    image.reset();
    upload.reset();
    download.reset();
    runtime.reset();
    scheduler.reset();
}
// Wall time, since CPU time would miss time the thread spends blocked on the GPU.
BENCHMARK(BM_ImageRoundTrip64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
