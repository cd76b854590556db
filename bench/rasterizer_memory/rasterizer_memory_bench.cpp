// The rasterizer's guest-memory hot paths against their floors: IsMapped
// hits from the command-processor thread's cache and from a worker's
// thread-local cache, against one compare of a cached {start, end} pair;
// the CPU path of a 64 KiB DMA fill against memset of the same bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "gpu/core/memory/memory_manager.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/gpu_mapped_ranges.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/guest_dma.h"
#include "runtime/memory/kernel_memory.h"
#include "runtime/memory/memory_layout.h"
#include "runtime/memory/runtime_memory.h"

namespace {

namespace mem = dovo4::runtime::memory;

constexpr u64 kFillBytes = 64 * 1024;
constexpr u64 kFillBase = 0x2800000000ull;
constexpr u64 kRangeBase = 0x3000000000ull;

void MapOnce() {
    static const bool mapped = [] {
        runtime_memory_reserve();
        s64 offset = -1;
        if (mem::direct_allocate(0, INT64_MAX, kFillBytes, 0, 0, &offset) != mem::kOk) {
            std::abort();
        }
        u64 at = kFillBase;
        if (mem::direct_map(&at, kFillBytes, mem::kProtCpuRead | mem::kProtCpuWrite,
                            mem::kMapFixed, offset, 0) != mem::kOk) {
            std::abort();
        }
        return true;
    }();
    (void)mapped;
}

/// Sixteen mapped intervals, the lookups alternating between two of them.
VideoCore::GpuMappedRanges& Ranges() {
    static VideoCore::GpuMappedRanges ranges;
    static const bool filled = [] {
        for (u64 i = 0; i < 16; ++i) {
            ranges.Map(kRangeBase + i * 0x200000, 0x100000);
        }
        return true;
    }();
    (void)filled;
    return ranges;
}

struct Pair {
    u64 start;
    u64 end;
};

__attribute__((noinline)) bool PairContains(const Pair& pair, u64 address, u64 size) {
    return pair.start <= address && address + size <= pair.end;
}

void BM_Floor_CachedPairCompare(benchmark::State& state) {
    Pair pair{kRangeBase, kRangeBase + 0x100000};
    benchmark::DoNotOptimize(pair);
    u64 address = kRangeBase + 0x1000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(PairContains(pair, address, 0x100));
        address ^= 0x800;
    }
}
BENCHMARK(BM_Floor_CachedPairCompare);

void BM_IsMapped(benchmark::State& state) {
    auto& ranges = Ranges();
    const bool on_cp = state.range(0) != 0;
    u64 address = kRangeBase + 0x1000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ranges.IsMapped(address, 0x100, on_cp));
        address ^= 0x800;
    }
}
// 1: the command-processor thread's cache; 0: a worker's thread-local one.
BENCHMARK(BM_IsMapped)->Arg(1)->Arg(0);

void BM_Floor_Memset64KiB(benchmark::State& state) {
    MapOnce();
    auto* bytes = reinterpret_cast<u8*>(kFillBase);
    u32 value = 0;
    for (auto _ : state) {
        std::memset(bytes, static_cast<int>(value++ & 0xFF), kFillBytes);
        benchmark::DoNotOptimize(bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<s64>(state.iterations() * kFillBytes));
}
BENCHMARK(BM_Floor_Memset64KiB);

void BM_CpuFill64KiB(benchmark::State& state) {
    MapOnce();
    auto* memory = Core::MemoryManager::Instance();
    for (auto _ : state) {
        benchmark::DoNotOptimize(VideoCore::CpuFill(*memory, kFillBase, kFillBytes, 0xA5A5A5A5));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<s64>(state.iterations() * kFillBytes));
}
BENCHMARK(BM_CpuFill64KiB);

} // namespace

BENCHMARK_MAIN();
