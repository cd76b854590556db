#include "gpu/core/memory/gpu_region_cache.h"

#include "runtime/memory/runtime_memory.h"

namespace Core {

int GpuRegionCache::Lookup(u64 address, u64 current_generation) {
    const u32 last = last_hit;
    if (generation[last] == current_generation && start[last] <= address && address < end[last]) {
        return static_cast<int>(last);
    }
    // No early exit: the compiler compares several entries at once.
    int found = -1;
    for (u32 i = 0; i < kEntries; ++i) {
        const bool hit =
            generation[i] == current_generation && start[i] <= address && address < end[i];
        found = hit ? static_cast<int>(i) : found;
    }
    if (found >= 0) {
        last_hit = static_cast<u32>(found);
    }
    return found;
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
    if (generation_counter.load(std::memory_order_acquire) != before) {
        return -1;
    }
    const u32 slot = next_fill++ % kEntries;
    generation[slot] = before;
    start[slot] = region_start;
    end[slot] = region_end;
    backed_end[slot] = backed != 0 ? run_end : 0;
    host_delta[slot] = backed != 0 && host != nullptr
                           ? static_cast<s64>(reinterpret_cast<u64>(host) - region_start)
                           : kUnknownDelta;
    last_hit = slot;
    return static_cast<int>(slot);
}

} // namespace Core
