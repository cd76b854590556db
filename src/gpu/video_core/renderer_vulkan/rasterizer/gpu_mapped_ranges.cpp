/*
 * Keeps the set of mapped guest intervals and answers containment, lookup and clipping queries on
 * it. Map and Unmap edit the set under the exclusive lock and then raise `generation`; readers
 * take the lock shared. IsMapped falls through to Lookup, which drops the caller's cached pairs
 * when the generation has moved, searches them otherwise, and asks the set last. Query and
 * ForEachInRange bypass the caches.
 */
#include "gpu/video_core/renderer_vulkan/rasterizer/gpu_mapped_ranges.h"

#include <mutex>

#include <boost/icl/interval_set.hpp>
#include <boost/pool/pool_alloc.hpp>

#include "gpu/common/recursive_lock.h"

namespace VideoCore {
namespace {

/// Serialises the node pool shared by every mapped-range set.
struct GpuRangeSetMutex {
    void lock() {
        mutex.lock();
    }
    void unlock() {
        mutex.unlock();
    }
    std::mutex mutex;
};

// fast_pool_allocator draws from one static pool per parameter set, so separate GpuMappedRanges
// objects share it although each has its own map_mutex.
template <typename T>
using RangeSetsAllocator =
    boost::fast_pool_allocator<T, boost::default_user_allocator_new_delete, GpuRangeSetMutex,
                               1024, 2048>;

using IntervalSet =
    boost::icl::interval_set<u64, std::less, ICL_INTERVAL_INSTANCE(ICL_INTERVAL_DEFAULT, u64,
                                                                   std::less),
                             RangeSetsAllocator>;
using Interval = IntervalSet::interval_type;

} // namespace

struct GpuMappedRanges::Set {
    IntervalSet intervals;
};

GpuMappedRanges::GpuMappedRanges() : set{std::make_unique<Set>()} {}

GpuMappedRanges::~GpuMappedRanges() = default;

void GpuMappedRanges::Map(u64 address, u64 size) {
    if (size == 0 || address + size < address) {
        return;
    }
    {
        std::scoped_lock lock{map_mutex};
        set->intervals += Interval::right_open(address, address + size);
    }
    // Raised after the edit: were it raised first, a reader could cache the old interval under the
    // new number and keep it.
    generation.fetch_add(1, std::memory_order_acq_rel);
}

void GpuMappedRanges::Unmap(u64 address, u64 size) {
    if (size == 0 || address + size < address) {
        return;
    }
    {
        std::scoped_lock lock{map_mutex};
        // A hole splits an interval: [0x1000, 0x5000) less [0x2000, 0x3000) leaves [0x1000,
        // 0x2000) and [0x3000, 0x5000).
        set->intervals -= Interval::right_open(address, address + size);
    }
    generation.fetch_add(1, std::memory_order_acq_rel);
}

bool GpuMappedRanges::Lookup(LookupCache& cache, u64 address, u64 end) {
    if (use_cache) {
        const u64 current = generation.load(std::memory_order_acquire);
        if (cache.generation != current) {
            // Zeroed pairs cannot match, because IsMapped passes only an `end` above zero.
            cache.start.fill(0);
            cache.end.fill(0);
            cache.generation = current;
            cache.last = 0;
        } else {
            for (u32 i = 0; i < 8; ++i) {
                if (cache.start[i] <= address && end <= cache.end[i]) {
                    cache.last = i;
                    return true;
                }
            }
        }
    }
    Common::RecursiveSharedLock lock{map_mutex};
    const auto it = set->intervals.find(address);
    // Touching intervals are joined, so a wholly mapped range lies in one interval and no
    // neighbour needs checking.
    if (it == set->intervals.end() || it->upper() < end) {
        return false;
    }
    if (use_cache) {
        for (u32 i = 7; i > 0; --i) {
            cache.start[i] = cache.start[i - 1];
            cache.end[i] = cache.end[i - 1];
        }
        cache.start[0] = it->lower();
        cache.end[0] = it->upper();
        cache.last = 0;
    }
    return true;
}

bool GpuMappedRanges::Query(u64 address, u64& start, u64& end) const {
    Common::RecursiveSharedLock lock{map_mutex};
    const auto it = set->intervals.find(address);
    if (it == set->intervals.end()) {
        return false;
    }
    start = it->lower();
    end = it->upper();
    return true;
}

void GpuMappedRanges::ForEachInRange(u64 address, u64 size,
                                     const std::function<void(u64, u64)>& fn) const {
    if (size == 0 || address + size < address) {
        return;
    }
    // Held while fn runs, so fn must not call Map or Unmap.
    Common::RecursiveSharedLock lock{map_mutex};
    const Interval range = Interval::right_open(address, address + size);
    for (auto it = set->intervals.find(range); it != set->intervals.end() &&
                                               it->lower() < address + size;
         ++it) {
        // Clips to the query: [0x2000, 0x6000) over a mapped [0x1000, 0x3000) reports start
        // 0x2000, size 0x1000.
        const u64 start = std::max(it->lower(), address);
        const u64 stop = std::min(it->upper(), address + size);
        fn(start, stop - start);
    }
}

} // namespace VideoCore
