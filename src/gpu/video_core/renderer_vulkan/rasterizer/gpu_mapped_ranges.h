// The guest ranges mapped for the GPU: a joining set of right-open intervals
// kept under a shared-first mutex, changed by the memory emulation's map and
// unmap events (any thread) and asked on every CPU write fault and
// invalidation whether a range lies wholly inside one mapped interval.
//
//   GpuMappedRanges ranges;
//   ranges.Map(0x1000, 0x2000);
//   ranges.Map(0x3000, 0x2000);          // joins: [0x1000, 0x5000)
//   ranges.IsMapped(0x2000, 0x2000);     // true
//
// Lookups are answered from an eight-pair cache of found intervals, one for
// the command-processor thread and one per other thread, validated by one
// generation compare and usually one pair compare (the pair that answered
// last); the caches are used only while `use_cache` is set (the skip-cache
// framework's mode is not off).
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>

#include "gpu/common/shared_first_mutex.h"
#include "gpu/shim/types.h"

namespace VideoCore {

/// Found intervals of one thread, most recently found first.
struct MappedLookupCache {
    std::array<u64, 8> start{};
    std::array<u64, 8> end{};
    u64 generation = 0;
    u32 last = 0;
};

class GpuMappedRanges {
public:
    using LookupCache = MappedLookupCache;

    GpuMappedRanges();
    ~GpuMappedRanges();
    GpuMappedRanges(const GpuMappedRanges&) = delete;
    GpuMappedRanges& operator=(const GpuMappedRanges&) = delete;

    void Map(u64 address, u64 size);
    void Unmap(u64 address, u64 size);

    /// Whether [address, address + size) lies inside one mapped interval;
    /// false for a zero size or a wrapping end. `on_cp_thread` selects the
    /// command-processor thread's cache instead of the calling thread's.
    bool IsMapped(u64 address, u64 size, bool on_cp_thread) {
        if (size == 0 || address + size < address) {
            return false;
        }
        LookupCache& cache = on_cp_thread ? cp_cache : tls_cache;
        if (use_cache && cache.generation == generation.load(std::memory_order_acquire)) {
            const u32 last = cache.last;
            if (cache.start[last] <= address && address + size <= cache.end[last]) {
                return true;
            }
        }
        return Lookup(cache, address, address + size);
    }
    /// The interval containing the address.
    bool Query(u64 address, u64& start, u64& end) const;
    /// Calls fn(start, size) once per mapped piece of the range.
    void ForEachInRange(u64 address, u64 size, const std::function<void(u64, u64)>& fn) const;
    u64 Generation() const {
        return generation.load(std::memory_order_acquire);
    }

    bool use_cache = true;

private:
    struct Set;
    bool Lookup(LookupCache& cache, u64 address, u64 end);

    std::unique_ptr<Set> set;
    mutable Common::SharedFirstMutex map_mutex;
    std::atomic<u64> generation{1};
    LookupCache cp_cache;
    /// The calling thread's cache (threads other than the command processor's).
    static inline thread_local MappedLookupCache tls_cache{};
};

} // namespace VideoCore
