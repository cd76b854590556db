// The GPU side's own cache of guest regions, one per thread plus one for the
// command processor's thread. An entry answers only while the memory
// emulation's generation equals the one it was filled under and is even
// (odd while a writer changes the tables).
#pragma once

#include <array>
#include <atomic>

#include "gpu/shim/types.h"

namespace Core {

struct GpuRegionCache {
    static constexpr u32 kEntries = 16;
    static constexpr s64 kUnknownDelta = -1;

    std::array<u64, kEntries> generation{};
    std::array<u64, kEntries> start{};
    std::array<u64, kEntries> end{};
    /// End of the run of backed regions starting here; 0 for a gap or reserved region.
    std::array<u64, kEntries> backed_end{};
    /// Host address minus guest address of the region, or kUnknownDelta.
    std::array<s64, kEntries> host_delta{};
    u32 next_fill = 0;
    u32 last_hit = 0;

    /// Index of the entry holding the address under this generation, or -1.
    int Lookup(u64 address, u64 current_generation);
    /// Asks the memory emulation and fills the next entry; -1 when nothing can be cached.
    int Fill(u64 address, const std::atomic<u64>& generation_counter);
};

} // namespace Core
