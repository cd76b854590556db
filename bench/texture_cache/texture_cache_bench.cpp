// Texture cache costs: a trusted memo hit against the exact lookup it
// replaces, a CPU write invalidation on pages without images against one
// load of the page bitmap word (the floor), and the asynchronous write-back
// of a 4 MiB linear image and of a 1 MiB tiled one against memcpy of the
// same bytes.
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "gpu/video_core/buffer_cache/stream_buffer.h"
#include "gpu/video_core/renderer_vulkan/vk_runtime.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"
#include "gpu/video_core/texture_cache/texture_cache.h"
#include "gpu/video_core/texture_cache/tile_manager.h"
#include "gpu/video_core/texture_cache/vulkan_texture_host.h"
#include "vulkan_instance/vulkan_instance_test.h"

namespace {

using VideoCore::TextureCache;

constexpr u64 kBase = 0x10000000;

class QuietHost : public VideoCore::TextureCacheHost {
public:
    u64 CurrentTick() const override {
        return 1;
    }
    void DeferUntilGpuDone(std::function<void()> operation) override {
        operation();
    }
    u64 HashGuestMemory(u64, u64) override {
        return 1;
    }
    bool UploadImage(VideoCore::Image&, VideoCore::RefreshSite) override {
        return false;
    }
    void CopyImage(VideoCore::Image&, VideoCore::Image&, u32) override {}
    void CopyMip(VideoCore::Image&, VideoCore::Image&, u32, u32) override {}
    void CopyColorAndDepth(VideoCore::Image&, VideoCore::Image&) override {}
    bool CopyThroughGuestLayout(VideoCore::Image&, VideoCore::Image&) override {
        return true;
    }
};

AmdGpu::Image Tsharp(u64 address) {
    AmdGpu::Image image{};
    image.words[0] = static_cast<u32>(address >> 8);
    image.words[1] = 10u << 20;
    image.words[2] = 255 | (255u << 14);
    image.words[3] = 0xFAC | (8u << 20) | (9u << 28);
    image.words[4] = 255u << 13;
    return image;
}

/// A cache with 64 registered textures (several per bucket page).
struct LookupFixture {
    LookupFixture() {
        for (u32 i = 0; i < 64; ++i) {
            TextureCache::ImageDesc desc{};
            desc.tsharp = Tsharp(kBase + u64{i} * 0x40000);
            cache.FindImage(desc);
        }
    }
    QuietHost host;
    TextureCache cache{host, nullptr, nullptr, 1024};
};

void BM_FindImageExactHit(benchmark::State& state) {
    LookupFixture f;
    const AmdGpu::Image t = Tsharp(kBase + 17 * 0x40000);
    // The binding's request record is kept by the caller; each lookup
    // starts from the descriptor alone.
    TextureCache::ImageDesc desc{};
    desc.tsharp = t;
    for (auto _ : state) {
        desc.info_ready = false;
        desc.view_ready = false;
        benchmark::DoNotOptimize(f.cache.FindImage(desc));
    }
}
BENCHMARK(BM_FindImageExactHit);

void BM_FindImageMemoizedTrustedHit(benchmark::State& state) {
    LookupFixture f;
    const AmdGpu::Image t = Tsharp(kBase + 17 * 0x40000);
    u16 hint = 0xFFFF;
    TextureCache::ImageDesc warm{};
    warm.tsharp = t;
    f.cache.FindImageMemoized(warm, t, &hint);
    TextureCache::ImageDesc desc{};
    desc.tsharp = t;
    for (auto _ : state) {
        desc.info_ready = false;
        desc.view_ready = false;
        benchmark::DoNotOptimize(f.cache.FindImageMemoized(desc, t, &hint));
    }
    state.counters["hits"] = static_cast<double>(f.cache.memo_stats.hits);
}
BENCHMARK(BM_FindImageMemoizedTrustedHit);

void BM_InvalidateWithoutImages(benchmark::State& state) {
    LookupFixture f;
    const u64 address = kBase + 0x4000000; // far from every image
    for (auto _ : state) {
        f.cache.InvalidateMemory(address, 8);
    }
}
BENCHMARK(BM_InvalidateWithoutImages);

void BM_PageBitmapWordFloor(benchmark::State& state) {
    LookupFixture f;
    const u64 address = kBase + 0x4000000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.cache.PageBitmapWord(address));
    }
}
BENCHMARK(BM_PageBitmapWordFloor);

constexpr u64 kWriteBackBytes = 4ull << 20;

/// The floor of a write-back of `bytes`: a memcpy of them.
void Memcpy(benchmark::State& state, u64 bytes) {
    std::vector<u8> src(bytes, 1);
    std::vector<u8> dst(bytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_Memcpy4MiB(benchmark::State& state) {
    Memcpy(state, kWriteBackBytes);
}
BENCHMARK(BM_Memcpy4MiB)->Unit(benchmark::kMillisecond);

/// One RGBA8 target written back per iteration: the copy into a pooled
/// buffer, the GPU wait and the job writing guest memory. `tile_index` 8 is
/// a linear target (1024x1024, 4 MiB); 13, a 512x512 one in 1D thin tiles
/// (1 MiB), is detiled into the download's buffer first and tiled on the CPU
/// by the job.
void AsyncWriteBack(benchmark::State& state, u32 tile_index, u32 side) {
    std::string why;
    Vulkan::Instance* instance = ks::test::SharedVulkanInstance(&why);
    if (instance == nullptr) {
        state.SkipWithError(why.c_str());
        return;
    }
    const u64 bytes = u64{side} * side * 4;
    std::vector<u8> guest(bytes);
    {
        Vulkan::Scheduler scheduler{*instance};
        Vulkan::Runtime runtime{*instance, scheduler};
        scheduler.SetSubmitInfoHook([&](Vulkan::SubmitInfo&) { runtime.FlushOnSubmit(); });
        VideoCore::StreamBuffer stream{*instance, scheduler, VideoCore::MemoryType::Stream,
                                       1u << 20};
        VideoCore::TileManager tiles{*instance, scheduler, runtime, stream};
        VideoCore::GuestMemoryAccess access{
            .read = [&](u64 a, void* out, u64 n) { std::memcpy(out, &guest[a - kBase], n); },
            .write =
                [&](u64 a, const void* in, u64 n) {
                    std::memcpy(&guest[a - kBase], in, n);
                    return true;
                },
        };
        VideoCore::VulkanTextureHost host{*instance, scheduler, runtime, tiles, access};
        {
            TextureCache cache{host, nullptr, instance, 64};
            TextureCache::ImageDesc desc{};
            desc.tsharp = Tsharp(kBase);
            desc.tsharp.words[2] = (side - 1) | ((side - 1) << 14);
            desc.tsharp.words[3] = 0xFAC | (tile_index << 20) | (9u << 28);
            desc.tsharp.words[4] = (side - 1) << 13;
            desc.binding = TextureCache::BindingType::RenderTarget;
            const Common::SlotId id = cache.FindImage(desc);
            cache.UpdateImage(id, VideoCore::RefreshSite::RenderTarget);
            VideoCore::Image& image = cache.GetImage(id);
            for (auto _ : state) {
                image.flags |= VideoCore::GpuModified;
                cache.QueueDownload(id);
                const u64 before = host.write_backs;
                cache.ProcessDownloadImages();
                if (!scheduler.Finish()) {
                    state.SkipWithError("GPU wait failed");
                    break;
                }
                while (host.write_backs == before) {
                    std::this_thread::yield();
                }
            }
            state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
            scheduler.DrainPendingOperations();
        }
        scheduler.DrainPendingOperations();
    }
}
void BM_AsyncWriteBack4MiB(benchmark::State& state) {
    AsyncWriteBack(state, 8, 1024);
}
BENCHMARK(BM_AsyncWriteBack4MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Memcpy1MiB(benchmark::State& state) {
    Memcpy(state, kWriteBackBytes / 4);
}
BENCHMARK(BM_Memcpy1MiB)->Unit(benchmark::kMillisecond);

void BM_AsyncWriteBackTiled1MiB(benchmark::State& state) {
    AsyncWriteBack(state, 13, 512);
}
BENCHMARK(BM_AsyncWriteBackTiled1MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
