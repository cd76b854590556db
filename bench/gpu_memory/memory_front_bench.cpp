// The guest-memory front's hot queries against their floor and the locked
// path: ClampRangeSize on one repeated region and on 16 alternating regions,
// against a bare non-inlined call (floor) and runtime_memory_clamp with the
// runtime's own cache off; CopySparseMemory of a backed 1 MiB range against
// memcpy.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gpu/core/memory/memory_manager.h"
#include "runtime/memory/kernel_memory.h"
#include "runtime/memory/memory_layout.h"
#include "runtime/memory/runtime_memory.h"

namespace {

namespace mem = dovo4::runtime::memory;

constexpr u64 P = mem::kPageSize;
constexpr u64 kBase = 0x2400000000ull;
constexpr int kRegions = 16;
constexpr u64 kCopyBytes = 1ull << 20;
constexpr u64 kCopyBase = 0x2800000000ull;

u64 MapAt(u64 address, u64 length) {
    s64 offset = -1;
    if (mem::direct_allocate(0, INT64_MAX, length, 0, 0, &offset) != mem::kOk) std::abort();
    u64 at = address;
    if (mem::direct_map(&at, length, mem::kProtCpuRead | mem::kProtCpuWrite, mem::kMapFixed,
                        offset, 0) != mem::kOk)
        std::abort();
    return at;
}

// Sixteen one-page regions with a page of gap between them, and one 1 MiB region.
void MapOnce() {
    static const bool mapped = [] {
        runtime_memory_reserve();
        for (int i = 0; i < kRegions; ++i) MapAt(kBase + 2 * P * i, P);
        std::memset(reinterpret_cast<void*>(MapAt(kCopyBase, kCopyBytes)), 0x5A, kCopyBytes);
        return true;
    }();
    (void)mapped;
}

__attribute__((noinline)) u64 BareCall(u64 address, u64 length) {
    benchmark::DoNotOptimize(address);
    return length;
}

// The addresses a loop visits: one region repeated (1), all sixteen in turn
// (16), or all sixteen in a scrambled order (-16).
struct Addresses {
    explicit Addresses(int regions) {
        constexpr int kScrambled[kRegions] = {5, 12, 3, 9, 0, 14, 7, 2, 11, 6, 15, 1, 10, 4, 13, 8};
        for (int i = 0; i < kRegions; ++i) {
            const int region = regions < 0 ? kScrambled[i] : i % regions;
            at[i] = kBase + 2 * P * static_cast<u64>(region) + 64;
        }
    }
    u64 at[kRegions];
};

void BM_Floor_BareCall(benchmark::State& state) {
    MapOnce();
    const Addresses addresses(static_cast<int>(state.range(0)));
    unsigned i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(BareCall(addresses.at[i], 256));
        i = (i + 1) & (kRegions - 1);
    }
}
BENCHMARK(BM_Floor_BareCall)->Arg(1)->Arg(kRegions)->Arg(-kRegions);

void BM_ClampRangeSize(benchmark::State& state) {
    MapOnce();
    auto* memory = Core::MemoryManager::Instance();
    const Addresses addresses(static_cast<int>(state.range(0)));
    unsigned i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(memory->ClampRangeSize(addresses.at[i], 256));
        i = (i + 1) & (kRegions - 1);
    }
}
BENCHMARK(BM_ClampRangeSize)->Arg(1)->Arg(kRegions)->Arg(-kRegions);

void BM_LockedRuntimeClamp(benchmark::State& state) {
    MapOnce();
    runtime_disabled_optimizations.fetch_or(1);
    const Addresses addresses(static_cast<int>(state.range(0)));
    unsigned i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(runtime_memory_clamp(addresses.at[i], 256));
        i = (i + 1) & (kRegions - 1);
    }
    runtime_disabled_optimizations.fetch_and(~1ull);
}
BENCHMARK(BM_LockedRuntimeClamp)->Arg(1)->Arg(kRegions)->Arg(-kRegions);

void BM_Floor_Memcpy1MiB(benchmark::State& state) {
    MapOnce();
    std::vector<u8> out(kCopyBytes);
    for (auto _ : state) {
        std::memcpy(out.data(), reinterpret_cast<const void*>(kCopyBase), kCopyBytes);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<s64>(state.iterations() * kCopyBytes));
}
BENCHMARK(BM_Floor_Memcpy1MiB);

void BM_CopySparseMemory1MiB(benchmark::State& state) {
    MapOnce();
    auto* memory = Core::MemoryManager::Instance();
    std::vector<u8> out(kCopyBytes);
    for (auto _ : state) {
        memory->CopySparseMemory(kCopyBase, out.data(), kCopyBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<s64>(state.iterations() * kCopyBytes));
}
BENCHMARK(BM_CopySparseMemory1MiB);

} // namespace

BENCHMARK_MAIN();
