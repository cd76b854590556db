/*
 * Splits each guest range into per-region parts and passes them to the RegionManager that holds
 * the page bits. Queries and CPU-side changes look a region up and skip it when absent, while GPU
 * marks and uploads create it. A region is built in storage, then published through the regions
 * table, so other threads find either null or a finished object. Uploads put regions with kept
 * pages on deferred_regions, and WatchDeferredPages drains that list at a submission. Callers that
 * must check and change state in one step take the region's lock here and tell the region not to
 * take it again.
 */
#include "gpu/video_core/buffer_cache/memory_tracker.h"

#include <bit>

#include "gpu/common/settings.h"
#include "gpu/shim/log.h"

namespace VideoCore {

MemoryTracker::MemoryTracker(const PageManager& page_manager_)
    : MemoryTracker(page_manager_, EmulatorSettingsImpl::GetInstance().GetReadbacksMode(),
                    EmulatorSettingsImpl::GetInstance().IsReadbackOffload()) {}

// make_unique zero-fills the table, and null means "never created". It has one slot per 16 MiB of
// the 1 TiB space, 65536 in all.
MemoryTracker::MemoryTracker(const PageManager& page_manager_, s32 readbacks_mode_,
                             bool readback_offload_, bool defer_watch_)
    : page_manager{page_manager_}, readbacks_mode{readbacks_mode_},
      readback_offload{readback_offload_}, defer_watch{defer_watch_},
      regions{std::make_unique<RegionManager*[]>(kRegionCount)} {}

// Always false, so IsTrackable can return its result directly. An empty range is refused without a
// warning, because there is nothing to skip.
bool MemoryTracker::RefuseUntrackable(u64 address, u64 size) {
    if (size != 0) {
        LOG_WARNING(Render, "Guest range {:#x} + {:#x} lies past the tracked space; skipped",
                    address, size);
    }
    return false;
}

// Regions live in a deque because emplace_back leaves existing elements where they are, so
// pointers in the table and in deferred_regions stay valid as more are added. With 24 region bits,
// address 0x12345678 has index 0x12 and its region starts at 0x12000000.
RegionManager* MemoryTracker::GetOrCreate(u64 index) {
    RegionManager* region = Region(index);
    if (region == nullptr) {
        region = &storage.emplace_back(&page_manager, index << kRegionBits, readbacks_mode,
                                       readback_offload, defer_watch);
        // The release store pairs with the acquire load in Region(), so a thread that sees the
        // pointer also sees the constructed region.
        std::atomic_ref<RegionManager*>(regions[index]).store(region, std::memory_order_release);
    }
    return region;
}

bool MemoryTracker::IsRegionGpuModified(u64 address, u64 size) const {
    if (size == 0 || !IsTrackable(address, size)) {
        return false;
    }
    bool modified = false;
    ForEachPart(address, size, [&](u64 index, u64 offset, u64 length) {
        if (const RegionManager* region = Region(index)) {
            modified |= region->IsGpuModified(offset, length);
        }
    });
    return modified;
}

// A missing region makes the range unclean, since a new region starts with every page CPU-modified
// and nothing in it has been uploaded. An empty range is clean, and one outside the tracked space
// is not.
bool MemoryTracker::IsUploadClean(u64 address, u64 size) const {
    if (size == 0) {
        return true;
    }
    if (!IsTrackable(address, size)) {
        return false;
    }
    bool clean = true;
    ForEachPart(address, size, [&](u64 index, u64 offset, u64 length) {
        const RegionManager* region = Region(index);
        clean &= region != nullptr && !region->IsCpuModified(offset, length);
    });
    return clean;
}

void MemoryTracker::MarkRegionAsGpuModified(u64 address, u64 size) {
    if (!IsTrackable(address, size)) {
        return;
    }
    ForEachPart(address, size, [&](u64 index, u64 offset, u64 length) {
        RegionManager* region = GetOrCreate(index);
        // The GPU writes over the copy an upload made of kept pages: that copy
        // must not be replaced by the guest's bytes on the next upload.
        if (region->HasDeferred(offset, length)) {
            region->WatchDeferred(offset, length, true);
        }
        region->ChangeRegionState(StateOp::None, StateOp::Set, true, offset, length);
    });
}

// mark_cpu also sets the CPU bits in the same region call, so the pages' next upload takes guest
// memory. Absent regions hold no GPU bits and are skipped, not created.
void MemoryTracker::UnmarkRegionAsGpuModified(u64 address, u64 size, bool mark_cpu) {
    if (!IsTrackable(address, size)) {
        return;
    }
    ForEachPart(address, size, [&](u64 index, u64 offset, u64 length) {
        if (RegionManager* region = Region(index)) {
            region->ChangeRegionState(mark_cpu ? StateOp::Set : StateOp::None, StateOp::Clear, true,
                                      offset, length);
        }
    });
}

// Uses the bounds test of IsTrackable without its warning, so a store outside the tracked space
// just returns false. The last argument tells the region that this is a real store, which matters
// for pages kept unwatched.
bool MemoryTracker::MarkRegionAsCpuModified(u64 address, u64 size) {
    if (size == 0 || address >= kTrackedAddressLimit || size > kTrackedAddressLimit - address) {
        return false;
    }
    bool tracked = false;
    ForEachPart(address, size, [&](u64 index, u64 offset, u64 length) {
        if (RegionManager* region = Region(index)) {
            tracked = true;
            region->ChangeRegionState(StateOp::Set, StateOp::None, true, offset, length, true);
        }
    });
    return tracked;
}

// Only the region of the first byte is consulted, so the range must not cross a 16 MiB boundary.
// The sum is later handed back to ClearGpuModifiedIfUnmarked as mark_sum.
u64 MemoryTracker::GpuMarkSum(u64 address, u64 size) {
    if (size == 0 || !IsTrackable(address, size)) {
        return 0;
    }
    RegionManager* region = Region(address >> kRegionBits);
    if (region == nullptr) {
        return 0;
    }
    std::scoped_lock guard{region->lock};
    return region->GpuMarkSum(address & (kRegionSize - 1), size);
}

bool MemoryTracker::ClearGpuModifiedIfUnmarked(u64 address, u64 size, u64 mark_sum) {
    if (size == 0 || !IsTrackable(address, size)) {
        return true;
    }
    RegionManager* region = Region(address >> kRegionBits);
    if (region == nullptr) {
        return true;
    }
    const u64 offset = address & (kRegionSize - 1);
    std::scoped_lock guard{region->lock};
    // The comparison and the clear share one hold of the lock, so no GPU mark can slip in between
    // and lose its bit. If the sum was 7 when taken and a GPU write marked the range since, it is
    // now at least 8 and the bits stay. Counts are per word of 64 pages, so a mark on a
    // neighbouring page also refuses the clear.
    if (region->GpuMarkSum(offset, size) != mark_sum) {
        return false;
    }
    // locked is false because the guard above already holds the region's lock.
    region->ChangeRegionState(StateOp::None, StateOp::Clear, false, offset, size);
    return true;
}

bool MemoryTracker::MarkCpuModifiedUnlessGpuModified(u64 address, u64 size) {
    if (size == 0 || !IsTrackable(address, size)) {
        return true;
    }
    bool none_gpu = true;
    ForEachPart(address, size, [&](u64 index, u64 offset, u64 length) {
        if (RegionManager* region = Region(index)) {
            std::scoped_lock guard{region->lock};
            if (region->IsGpuModified(offset, length)) {
                // One GPU-modified page leaves this whole region part unchanged, but parts in
                // other regions are still marked. False therefore does not mean that nothing
                // changed.
                none_gpu = false;
            } else {
                region->ChangeRegionState(StateOp::Set, StateOp::None, false, offset, length,
                                          true);
            }
        }
    });
    return none_gpu;
}

void MemoryTracker::ExtendWriteFault(u64 address, u64 size) {
    if (size == 0 || address >= kTrackedAddressLimit || size > kTrackedAddressLimit - address) {
        return;
    }
    ForEachPart(address, size, [&](u64 index, u64 offset, u64 length) {
        if (RegionManager* region = Region(index)) {
            region->ExtendWriteFault(offset, length);
        }
    });
}

bool MemoryTracker::MarkWriteFault(u64 address, u64 size, u64 window) {
    if (size == 0 || address >= kTrackedAddressLimit || size > kTrackedAddressLimit - address) {
        return false;
    }
    // Rounds down to the window's start: address 0x1FFF0 with window 0x10000 gives 0x10000. Only
    // 0x10 bytes remain before the window ends, so a store of 0x20 bytes takes the two-step path
    // below.
    const u64 window_start = address & ~(window - 1);
    if (window <= kPageSize || window > kRegionSize || !std::has_single_bit(window) ||
        size > window_start + window - address) {
        // No window, or the store leaves it: the two steps apart.
        const bool tracked = MarkRegionAsCpuModified(address, size);
        if (window > kPageSize) {
            ExtendWriteFault(window_start, window);
        }
        return tracked;
    }
    RegionManager* region = Region(address >> kRegionBits);
    if (region == nullptr) {
        return false;
    }
    // A power-of-two window no larger than a region, aligned to its own size, cannot cross a
    // region boundary, so one region handles both store and window.
    region->WriteFault(address & (kRegionSize - 1), size, window_start & (kRegionSize - 1),
                       window);
    return true;
}

void MemoryTracker::WatchDeferredPages() {
    for (RegionManager* region : deferred_regions) {
        // Reset so that a later upload which keeps pages unwatched can list the region again.
        region->listed = false;
        region->WatchDeferred(0, kRegionSize, false);
    }
    deferred_regions.clear();
}

bool MemoryTracker::HasDeferred(u64 address, u64 size) const {
    if (size == 0 || address >= kTrackedAddressLimit || size > kTrackedAddressLimit - address) {
        return false;
    }
    bool any = false;
    ForEachPart(address, size, [&](u64 index, u64 offset, u64 length) {
        if (const RegionManager* region = Region(index)) {
            any |= region->HasDeferred(offset, length);
        }
    });
    return any;
}

} // namespace VideoCore
