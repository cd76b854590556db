/*
 * Remembers the guest regions a thread touched lately, so that repeated address queries need no
 * call into the runtime. A query tries Lookup first, which checks the predicted entries and then
 * compares all entries at once; on -1 the caller uses Fill to ask the runtime and overwrite the
 * next slot. Entries are never erased: a changed generation simply stops them matching. There is
 * no lock, so each cache must stay with its one thread.
 */
#include "gpu/core/memory/gpu_region_cache.h"

#include <immintrin.h>

#include "runtime/memory/runtime_memory.h"

namespace Core {

GpuRegionCache g_gpu_region_cache;
thread_local GpuRegionCache tls_region_cache;

namespace {

using HitMaskFn = u32 (*)(const GpuRegionCache&, u64 address, u64 generation);

// One bit per entry that holds the address.
u32 HitMaskScalar(const GpuRegionCache& cache, u64 address, u64 generation) {
    u32 mask = 0;
    for (u32 i = 0; i < GpuRegionCache::kEntries; ++i) {
        const bool hit = cache.generation[i] == generation && cache.start[i] <= address &&
                         address < cache.end[i];
        mask |= static_cast<u32>(hit) << i;
    }
    return mask;
}

// Four entries per comparison. Unsigned order comes from signed compares
// after flipping the sign bits.
__attribute__((target("avx2"))) u32 HitMaskAvx2(const GpuRegionCache& cache, u64 address,
                                                 u64 generation) {
    // Flipping the top bit maps unsigned order onto signed order: 0x7FFFFFFFFFFFFFFF becomes -1
    // and 0x8000000000000000 becomes 0, so the first still compares lower.
    const __m256i sign = _mm256_set1_epi64x(static_cast<long long>(1ull << 63));
    const __m256i wanted_generation = _mm256_set1_epi64x(static_cast<long long>(generation));
    const __m256i wanted_address =
        _mm256_xor_si256(_mm256_set1_epi64x(static_cast<long long>(address)), sign);
    u32 mask = 0;
    // Each step loads four whole entries, so kEntries has to stay a multiple of 4 or the last load
    // would run past the arrays.
    for (u32 i = 0; i < GpuRegionCache::kEntries; i += 4) {
        const __m256i generations =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&cache.generation[i]));
        const __m256i starts = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&cache.start[i]));
        const __m256i ends = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&cache.end[i]));
        const __m256i same_generation = _mm256_cmpeq_epi64(generations, wanted_generation);
        const __m256i starts_after =
            _mm256_cmpgt_epi64(_mm256_xor_si256(starts, sign), wanted_address);
        const __m256i ends_after = _mm256_cmpgt_epi64(_mm256_xor_si256(ends, sign), wanted_address);
        // andnot inverts starts_after, which turns start > address into the start <= address the
        // scalar version tests.
        const __m256i hit =
            _mm256_andnot_si256(starts_after, _mm256_and_si256(same_generation, ends_after));
        // The mask takes one sign bit per 64-bit lane; a hit in lane 2 of the step at i = 4 sets
        // bit 6, for entry 6.
        mask |= static_cast<u32>(_mm256_movemask_pd(_mm256_castsi256_pd(hit))) << i;
    }
    return mask;
}

// Picked once at static initialisation; the AVX2 version may run only behind this check, as its
// instructions fault on a processor without them.
const HitMaskFn kHitMask = __builtin_cpu_supports("avx2") ? HitMaskAvx2 : HitMaskScalar;

} // namespace

int GpuRegionCache::Lookup(u64 address, u64 current_generation) {
    if (const int predicted = PredictedHit(address, current_generation); predicted >= 0) {
        return predicted;
    }
    const u32 mask = kHitMask(*this, address, current_generation);
    if (mask == 0) {
        return -1;
    }
    // The zero mask was ruled out above because ctz of 0 is undefined. Storing the index makes the
    // next PredictedHit start from this entry.
    last_hit = static_cast<u32>(__builtin_ctz(mask));
    return static_cast<int>(last_hit);
}

int GpuRegionCache::Fill(u64 address, const std::atomic<u64>& generation_counter) {
    const u64 before = generation_counter.load(std::memory_order_acquire);
    if ((before & 1) != 0) {
        return -1;
    }
    u64 region_start = 0;
    u64 region_end = 0;
    u64 run_end = 0;
    void* host = nullptr;
    s32 backed = 0;
    if (runtime_memory_region_ext(address, &region_start, &region_end, &run_end, &host, &backed) ==
            0 ||
        region_end <= region_start || address < region_start || address >= region_end) {
        return -1;
    }
    // The region was read without a lock, so it counts only if no writer started or finished
    // meanwhile: with 8 before and 9 or 10 now, the answer may mix old and new tables and is
    // dropped.
    if (generation_counter.load(std::memory_order_acquire) != before) {
        return -1;
    }
    // Slots are replaced in turn, the 17th fill reusing slot 0. The counter may overflow
    // harmlessly, as 16 divides 2^32.
    const u32 slot = next_fill++ % kEntries;
    generation[slot] = before;
    start[slot] = region_start;
    end[slot] = region_end;
    // The run may reach past region_end into later backed regions, whereas host_delta holds for
    // this region alone.
    backed_end[slot] = backed != 0 ? run_end : 0;
    host_delta[slot] = backed != 0 && host != nullptr
                           ? static_cast<s64>(reinterpret_cast<u64>(host) - region_start)
                           : kUnknownDelta;
    last_hit = slot;
    return static_cast<int>(slot);
}

} // namespace Core
