// The buffer cache's costs against their floors, on the test device:
// - sequential 8-byte guest stores over 4 MiB of uploaded (watched) memory
//   against the same stores to unwatched memory, with the faults per MiB;
// - the watch cycle of such stores alone (batch watch, trapped stores), on
//   the page-watch route KS_PAGE_WATCH selects;
// - the CPU side of a 1 MiB upload (CPU write, lookup, staging copy,
//   transfer recorded) against a memcpy of 1 MiB, hot and into a ring of
//   16 MiB, the staging the uploads between two GPU waits cycle through;
// - a memo hit against the full lookup path on a clean 64 KiB range;
// - 64 copies of 4 KiB pushed to the copy lane and drained by the producer
//   against the same copies made inline.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "gpu/shim/signal_dispatch.h"
#include "gpu/video_core/buffer_cache/buffer_cache.h"
#include "gpu/video_core/buffer_cache/stream_copy_lane.h"
#include "gpu/video_core/renderer_vulkan/vk_runtime.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"
#include "gpu_fault_chain/gpu_fault_chain.h"
#include "page_watch/recording_page_manager.h"
#include "platform/fault_dispatcher.h"
#include "runtime/memory/kernel_memory.h"
#include "runtime/memory/memory_layout.h"
#include "runtime/memory/runtime_memory.h"
#include "vulkan_instance/vulkan_instance_test.h"

namespace {

namespace mem = dovo4::runtime::memory;
using Flags = VideoCore::ObtainBufferFlags;

constexpr u64 MiB = 1ull << 20;
constexpr u64 kWatched = 0x2400000000ull;
constexpr u64 kUnwatched = 0x2800000000ull;
// The watch cycle's own range, tracked apart from the cache.
constexpr u64 kCycle = 0x2C00000000ull;
constexpr u64 kFaultWindow = 256 * 1024;
constexpr u64 kLength = 4 * MiB;
constexpr u64 kUploadBytes = 1 * MiB;
constexpr u64 kLookupBytes = 64 * 1024;

void MapAt(u64 address, u64 length) {
    s64 offset = -1;
    if (mem::direct_allocate(0, INT64_MAX, length, 0, 0, &offset) != mem::kOk) std::abort();
    u64 at = address;
    if (mem::direct_map(&at, length, mem::kProtCpuRead | mem::kProtCpuWrite, mem::kMapFixed,
                        offset, 0) != mem::kOk)
        std::abort();
}

class Owner : public ks::test::FixedRangeOwner {
public:
    Owner() : FixedRangeOwner{kWatched, kLength} {}
    bool IsMapped(u64 address, u64 size) const override {
        return FixedRangeOwner::IsMapped(address, size) || InCycle(address, size);
    }
    void ForEachMappedRangeInRange(u64 address, u64 size,
                                   const std::function<void(u64, u64)>& fn) const override {
        FixedRangeOwner::ForEachMappedRangeInRange(address, size, fn);
        const u64 start = std::max(address, kCycle);
        const u64 end = std::min(address + size, kCycle + kLength);
        if (start < end) fn(start, end - start);
    }
    bool InvalidateMemory(u64 address, u64 size, bool on_cp) override {
        if (InCycle(address, size)) {
            // What the cache does for a trapped store, on the cycle's tracker.
            ++faults;
            return cycle_tracker->MarkWriteFault(address, size, kFaultWindow);
        }
        if (!FixedRangeOwner::IsMapped(address, size)) return false;
        ++faults;
        cache->InvalidateMemory(address, size, on_cp);
        return true;
    }
    pthread_t GetGpuCommandProcessorThread() const override { return pthread_t{}; }
    static bool InCycle(u64 address, u64 size) {
        return address >= kCycle && size <= kLength && address - kCycle <= kLength - size;
    }

    VideoCore::BufferCache* cache = nullptr;
    VideoCore::MemoryTracker* cycle_tracker = nullptr;
    u64 faults = 0;
};

/// Guest memory, the device and one cache over them, made once.
struct Bench {
    static Bench* Get(benchmark::State& state) {
        static std::string why_not;
        static Bench* bench = [] () -> Bench* {
            Vulkan::Instance* instance = ks::test::SharedVulkanInstance(&why_not);
            return instance == nullptr ? nullptr : new Bench(*instance);
        }();
        if (bench == nullptr) state.SkipWithError(why_not.c_str());
        return bench;
    }

    explicit Bench(Vulkan::Instance& instance) {
        runtime_memory_reserve();
        MapAt(kWatched, kLength);
        MapAt(kUnwatched, kLength);
        MapAt(kCycle, kLength);
        std::memset(reinterpret_cast<void*>(kCycle), 0x5A, kLength);
        // Real pages behind both ranges: a copy out of never-written memory
        // reads one shared zero page and flatters every upload figure.
        std::memset(reinterpret_cast<void*>(kWatched), 0x5A, kLength);
        std::memset(reinterpret_cast<void*>(kUnwatched), 0x5A, kLength);
        ks::test::InstallGpuFaultChain();
        ks::platform::EnsureFaultAltStack();
        scheduler = std::make_unique<Vulkan::Scheduler>(instance);
        runtime = std::make_unique<Vulkan::Runtime>(instance, *scheduler);
        scheduler->SetSubmitInfoHook([this](Vulkan::SubmitInfo&) { runtime->FlushOnSubmit(); });
        pages = std::make_unique<VideoCore::PageManager>(owner);
        pages->OnGpuMap(kWatched, kLength);
        pages->OnGpuMap(kCycle, kLength);
        cycle_tracker = std::make_unique<VideoCore::MemoryTracker>(*pages, 0, false, true);
        owner.cycle_tracker = cycle_tracker.get();
        port = VideoCore::MakeRuntimeGuestPort(nullptr);
        VideoCore::BufferCacheOptions options;
        options.readbacks_mode = 0;
        // BENCH_DEFER_WATCH=0 measures every upload watching its pages at once.
        if (const char* defer = std::getenv("BENCH_DEFER_WATCH")) {
            options.defer_watch = std::string{defer} != "0";
        }
        cache = MakeCache(options);
        options.lookup_memo = false;
        memoless = MakeCache(options);
        owner.cache = cache.get();
    }
    std::unique_ptr<VideoCore::BufferCache> MakeCache(const VideoCore::BufferCacheOptions& o) {
        return std::make_unique<VideoCore::BufferCache>(runtime->GetInstance(), *scheduler,
                                                        *runtime, *pages, images, *port, o);
    }

    Owner owner;
    VideoCore::NoImages images;
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<Vulkan::Runtime> runtime;
    std::unique_ptr<VideoCore::PageManager> pages;
    std::unique_ptr<VideoCore::MemoryTracker> cycle_tracker;
    std::unique_ptr<VideoCore::GuestPort> port;
    std::unique_ptr<VideoCore::BufferCache> cache;
    std::unique_ptr<VideoCore::BufferCache> memoless;
};

void StoreSequential(u64 base) {
    for (u64 at = base; at < base + kLength; at += 8) {
        *reinterpret_cast<volatile u64*>(at) = at;
    }
}

void BM_GuestStores_Unwatched(benchmark::State& state) {
    if (Bench::Get(state) == nullptr) return;
    for (auto _ : state) {
        StoreSequential(kUnwatched);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLength));
}
BENCHMARK(BM_GuestStores_Unwatched)->Unit(benchmark::kMicrosecond);

// The frame's floor: the stores to unwatched memory and one copy of the range
// into a fresh staging-sized buffer.
void BM_GuestStores_UnwatchedFrame(benchmark::State& state) {
    if (Bench::Get(state) == nullptr) return;
    std::vector<u8> staging(kLength);
    for (auto _ : state) {
        std::memcpy(staging.data(), reinterpret_cast<const void*>(kUnwatched), kLength);
        benchmark::DoNotOptimize(staging.data());
        benchmark::ClobberMemory();
        StoreSequential(kUnwatched);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLength));
}
BENCHMARK(BM_GuestStores_UnwatchedFrame)->Unit(benchmark::kMicrosecond);

void BM_GuestStores_Uploaded(benchmark::State& state) {
    Bench* bench = Bench::Get(state);
    if (bench == nullptr) return;
    u64 faults = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bench->cache->ObtainBuffer(kWatched, kLength, Flags::None);
        // Without a wait the staging pool adds a 16 MiB block every four
        // uploads, and the benchmarks after this one run in their wake; the
        // cache's tick is not called, so the stores follow the draw in one
        // submission interval.
        (void)bench->scheduler->Finish();
        const u64 before = bench->owner.faults;
        state.ResumeTiming();
        StoreSequential(kWatched);
        faults += bench->owner.faults - before;
    }
    state.counters["faults_per_MiB"] = static_cast<double>(faults) /
                                       static_cast<double>(state.iterations()) /
                                       static_cast<double>(kLength / MiB);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLength));
    (void)bench->scheduler->Finish();
}
BENCHMARK(BM_GuestStores_Uploaded)->Unit(benchmark::kMicrosecond);

// A frame each, timed whole but for the GPU wait: the submission's tick
// (re-watching what the previous frame's stores kept unwatched), a lookup of
// the range (a draw: the upload of what the stores changed) and the stores;
// the first store per fault window traps.
void BM_GuestStores_NewFrame(benchmark::State& state) {
    Bench* bench = Bench::Get(state);
    if (bench == nullptr) return;
    u64 faults = 0;
    for (auto _ : state) {
        const u64 before = bench->owner.faults;
        bench->cache->TickFrame();
        bench->cache->ObtainBuffer(kWatched, kLength, Flags::None);
        StoreSequential(kWatched);
        faults += bench->owner.faults - before;
        state.PauseTiming();
        (void)bench->scheduler->Finish();
        state.ResumeTiming();
    }
    state.counters["faults_per_MiB"] = static_cast<double>(faults) /
                                       static_cast<double>(state.iterations()) /
                                       static_cast<double>(kLength / MiB);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLength));
}
BENCHMARK(BM_GuestStores_NewFrame)->Unit(benchmark::kMicrosecond);

// The watch cycle alone, without the upload's copy, on the route KS_PAGE_WATCH
// picks ("signal" or "userfaultfd"): per frame an upload keeps the stored
// range unwatched, the submission watches it in one batch, then the stores;
// the first store per 256 KiB fault window traps and lifts the window. Against
// BM_GuestStores_Unwatched.
void BM_WatchedStores(benchmark::State& state) {
    Bench* bench = Bench::Get(state);
    if (bench == nullptr) return;
    VideoCore::MemoryTracker& tracker = *bench->cycle_tracker;
    u64 faults = 0;
    for (auto _ : state) {
        const u64 before = bench->owner.faults;
        tracker.ForEachUploadRange(kCycle, kLength, false, [](u64, u64) {});
        tracker.WatchDeferredPages();
        StoreSequential(kCycle);
        faults += bench->owner.faults - before;
    }
    state.SetLabel(bench->pages->Route() == VideoCore::WatchRoute::WriteProtect ? "userfaultfd"
                                                                                 : "signal");
    state.counters["faults_per_MiB"] = static_cast<double>(faults) /
                                       static_cast<double>(state.iterations()) /
                                       static_cast<double>(kLength / MiB);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLength));
}
BENCHMARK(BM_WatchedStores)->Unit(benchmark::kMicrosecond);

void BM_Memcpy1MiB(benchmark::State& state) {
    std::vector<u8> from(kUploadBytes, 0x5A);
    std::vector<u8> to(kUploadBytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kUploadBytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kUploadBytes));
}
BENCHMARK(BM_Memcpy1MiB)->Unit(benchmark::kMicrosecond);

// The same copy into successive slices of a 16 MiB ring, as staging memory is
// handed out: the destination is never in cache.
void BM_Memcpy1MiBIntoRing(benchmark::State& state) {
    std::vector<u8> from(kUploadBytes, 0x5A);
    std::vector<u8> ring(16 * kUploadBytes);
    u64 slice = 0;
    for (auto _ : state) {
        std::memcpy(ring.data() + slice * kUploadBytes, from.data(), kUploadBytes);
        benchmark::DoNotOptimize(ring.data());
        slice = (slice + 1) % 16;
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kUploadBytes));
}
BENCHMARK(BM_Memcpy1MiBIntoRing)->Unit(benchmark::kMicrosecond);

// Uploads between two GPU waits: 16 MiB, one staging block, the bytes
// BM_Memcpy1MiBIntoRing cycles through. With more in flight the staging pool
// grows a block per 16 MiB, and the copies write into 32 MiB or more of
// staging that has left the caches, against a floor that cycles 16 MiB.
constexpr u64 kUploadsPerSubmission = 16;

void BM_UploadCpuSide1MiB(benchmark::State& state) {
    Bench* bench = Bench::Get(state);
    if (bench == nullptr) return;
    u64 n = 0;
    for (auto _ : state) {
        if (state.range(0)) state.PauseTiming();
        bench->cache->InvalidateMemory(kWatched, kUploadBytes, true);
        if (state.range(0)) state.ResumeTiming();
        benchmark::DoNotOptimize(bench->cache->ObtainBuffer(kWatched, kUploadBytes, Flags::None));
        if (++n % kUploadsPerSubmission == 0) {
            // A submission: what the uploads kept unwatched is watched (timed).
            bench->cache->TickFrame();
            state.PauseTiming();
            (void)bench->scheduler->Finish();
            state.ResumeTiming();
        }
    }
    (void)bench->scheduler->Finish();
    state.counters["staging_blocks"] = static_cast<double>(
        bench->runtime->GetStagingBufferPool().RingBlockCount(VideoCore::MemoryType::HostUncached));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kUploadBytes));
}
// 0: the CPU write and the upload; 1: the upload alone.
BENCHMARK(BM_UploadCpuSide1MiB)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_Lookup(benchmark::State& state) {
    Bench* bench = Bench::Get(state);
    if (bench == nullptr) return;
    VideoCore::BufferCache& cache = state.range(0) != 0 ? *bench->cache : *bench->memoless;
    cache.ObtainBuffer(kWatched + MiB, kLookupBytes, Flags::None);
    for (auto _ : state) {
        // A caller's address is not known when the lookup is compiled.
        u64 address = kWatched + MiB;
        benchmark::DoNotOptimize(address);
        benchmark::DoNotOptimize(cache.ObtainBuffer(address, kLookupBytes, Flags::None));
    }
    (void)bench->scheduler->Finish();
}
// 1: memo hit; 0: the full path on the same clean range.
BENCHMARK(BM_Lookup)->Arg(1)->Arg(0);

constexpr u32 kLaneCopies = 64;
constexpr u32 kLaneBytes = 4096;

void BM_InlineCopies(benchmark::State& state) {
    std::vector<u8> from(kLaneCopies * kLaneBytes, 0x5A);
    std::vector<u8> to(kLaneCopies * kLaneBytes);
    for (auto _ : state) {
        for (u32 i = 0; i < kLaneCopies; ++i) {
            std::memcpy(to.data() + i * kLaneBytes, from.data() + i * kLaneBytes, kLaneBytes);
        }
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_InlineCopies)->Unit(benchmark::kMicrosecond);

void BM_LanePushAndDrain(benchmark::State& state) {
    static VideoCore::StreamCopyLane lane;
    static const bool started = (lane.Init(static_cast<u32>(state.range(0)), false, 192, 4), true);
    (void)started;
    std::vector<u8> from(kLaneCopies * kLaneBytes, 0x5A);
    std::vector<u8> to(kLaneCopies * kLaneBytes);
    for (auto _ : state) {
        for (u32 i = 0; i < kLaneCopies; ++i) {
            if (!lane.Push(from.data() + i * kLaneBytes, to.data() + i * kLaneBytes, kLaneBytes)) {
                std::memcpy(to.data() + i * kLaneBytes, from.data() + i * kLaneBytes, kLaneBytes);
            }
        }
        lane.DrainProducer();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_LanePushAndDrain)->Arg(4)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
