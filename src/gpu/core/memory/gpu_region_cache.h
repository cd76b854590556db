// The GPU side's own cache of guest regions, one per thread plus one for the
// command processor's thread. An entry answers only while the memory
// emulation's generation equals the one it was filled under and is even
// (odd while a writer changes the tables).
#pragma once

#include <array>
#include <atomic>

#include "gpu/shim/types.h"

namespace Core {

// A plain record, zero in static and thread storage (an empty end never
// holds an address), so that a thread's cache needs no constructor.
struct GpuRegionCache {
    static constexpr u32 kEntries = 16;
    static constexpr s64 kUnknownDelta = -1;

    std::array<u64, kEntries> generation;
    std::array<u64, kEntries> start;
    std::array<u64, kEntries> end;
    /// End of the run of backed regions starting here; 0 for a gap or reserved region.
    std::array<u64, kEntries> backed_end;
    /// Host address minus guest address of the region, or kUnknownDelta.
    std::array<s64, kEntries> host_delta;
    u32 next_fill;
    u32 last_hit;

    bool Holds(u32 entry, u64 address, u64 current_generation) const {
        return generation[entry] == current_generation && start[entry] <= address &&
               address < end[entry];
    }
    /// The last hit, or the entry after it (regions visited in turn were
    /// filled in turn), when it holds the address; else -1. Inline fast path.
    int PredictedHit(u64 address, u64 current_generation) {
        if (Holds(last_hit, address, current_generation)) {
            return static_cast<int>(last_hit);
        }
        const u32 next = (last_hit + 1) % kEntries;
        if (Holds(next, address, current_generation)) {
            last_hit = next;
            return static_cast<int>(next);
        }
        return -1;
    }

    /// Index of the entry holding the address under this generation, or -1.
    int Lookup(u64 address, u64 current_generation);
    /// Asks the memory emulation and fills the next entry; -1 when nothing can be cached.
    int Fill(u64 address, const std::atomic<u64>& generation_counter);
};

/// The command processor's thread's cache, and every other thread's own.
/// Initial-exec: one thread-pointer-relative access, no TLS resolver call.
extern GpuRegionCache g_gpu_region_cache;
extern thread_local GpuRegionCache tls_region_cache __attribute__((tls_model("initial-exec")));

} // namespace Core
