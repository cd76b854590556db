// Per-page CPU-modified and GPU-modified states of guest memory below 1 TiB,
// kept in 16 MiB regions created on first use. Uploaded pages are
// write-watched so the next CPU store is noticed.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <vector>

#include "gpu/video_core/buffer_cache/region_manager.h"

namespace VideoCore {

class MemoryTracker {
public:
    /// Readbacks mode and offload from the settings.
    explicit MemoryTracker(const PageManager& page_manager);
    /// defer_watch: see RegionManager; WatchDeferredPages ends each interval.
    MemoryTracker(const PageManager& page_manager, s32 readbacks_mode, bool readback_offload,
                  bool defer_watch = false);

    /// Whether the range lies in the tracked space (below 1 TiB, no wrap); a
    /// range outside is refused with a warning and the caller skips it.
    static bool IsTrackable(u64 address, u64 size) {
        if (size != 0 && address < kTrackedAddressLimit && size <= kTrackedAddressLimit - address) {
            return true;
        }
        return RefuseUntrackable(address, size);
    }

    bool IsRegionGpuModified(u64 address, u64 size) const;
    /// No page CPU-modified; a region never created is not clean.
    bool IsUploadClean(u64 address, u64 size) const;

    void MarkRegionAsGpuModified(u64 address, u64 size);
    void UnmarkRegionAsGpuModified(u64 address, u64 size, bool mark_cpu);
    /// The CPU wrote the range: its pages become CPU-modified and unwatched.
    /// False when no page of it was ever tracked.
    bool MarkRegionAsCpuModified(u64 address, u64 size);
    /// Widens a write fault to the window around it (GPU-modified pages spared).
    void ExtendWriteFault(u64 address, u64 size);
    /// MarkRegionAsCpuModified of a store and ExtendWriteFault of the window
    /// (a power of two, at most a region) around it, with one protection
    /// change. False when no page of the store was ever tracked.
    bool MarkWriteFault(u64 address, u64 size, u64 window);

    /// Calls fn (address, size) per run of CPU-modified pages, after the
    /// pages were write-watched and marked clean (GPU-modified when written).
    template <typename Fn>
    void ForEachUploadRange(u64 address, u64 size, bool is_written, Fn&& fn) {
        if (!IsTrackable(address, size)) {
            return;
        }
        ForEachPart(address, size, [&](u64 index, u64 offset, u64 length) {
            RegionManager* region = GetOrCreate(index);
            region->ForEachUploadRange(offset, length, is_written, fn);
            if (!region->listed && region->HasDeferred()) {
                region->listed = true;
                deferred_regions.push_back(region);
            }
        });
    }
    /// Write-watches, in one batch per region, every page that uploads copied
    /// while a CPU write kept it unwatched; they stay CPU-modified until their
    /// next upload. Command-processor thread, at a submission.
    void WatchDeferredPages();
    /// Whether an upload copied a page of the range that a CPU write keeps
    /// unwatched until WatchDeferredPages.
    bool HasDeferred(u64 address, u64 size) const;
    /// Runs of GPU-modified pages of the range as fn (address, size).
    template <typename Fn>
    void ForEachDownloadRange(u64 address, u64 size, Fn&& fn) const {
        if (!IsTrackable(address, size)) {
            return;
        }
        ForEachPart(address, size, [&](u64 index, u64 offset, u64 length) {
            if (const RegionManager* region = Region(index)) {
                region->ForEachDownloadRange(offset, length, fn);
            }
        });
    }

    /// As ForEachDownloadRange, each region part under its lock (the
    /// readbacks collect their copies so, against FinishReadback's clears).
    template <typename Fn>
    void ForEachDownloadRangeLocked(u64 address, u64 size, Fn&& fn) {
        if (!IsTrackable(address, size)) {
            return;
        }
        ForEachPart(address, size, [&](u64 index, u64 offset, u64 length) {
            if (RegionManager* region = Region(index); region != nullptr &&
                                                       region->IsGpuModified(offset, length)) {
                std::scoped_lock guard{region->lock};
                region->ForEachDownloadRange(offset, length, fn);
            }
        });
    }

    /// Sum of the GPU mark counts of the words covering the range, which lies
    /// in one region (0 when the region was never created).
    u64 GpuMarkSum(u64 address, u64 size);
    /// Clears the range's GPU-modified bits when its mark sum is still
    /// mark_sum (no GPU write marked it since); false otherwise. One region.
    bool ClearGpuModifiedIfUnmarked(u64 address, u64 size, u64 mark_sum);
    /// Each region part without GPU-modified pages becomes CPU-modified
    /// (checked and changed under the part's lock); true when no part had any.
    bool MarkCpuModifiedUnlessGpuModified(u64 address, u64 size);

    /// The region of address, or null when it was never created.
    const RegionManager* FindRegion(u64 address) const {
        return address < kTrackedAddressLimit ? Region(address >> kRegionBits) : nullptr;
    }
    std::size_t RegionCount() const noexcept {
        return storage.size();
    }

private:
    /// False; warns about a non-empty range.
    static bool RefuseUntrackable(u64 address, u64 size);
    static constexpr u64 kRegionCount = kTrackedAddressLimit >> kRegionBits;

    /// fn (region index, offset in region, length) per 16 MiB part, ascending.
    template <typename Fn>
    static void ForEachPart(u64 address, u64 size, Fn&& fn) {
        const u64 end = address + size;
        while (address < end) {
            const u64 index = address >> kRegionBits;
            const u64 part_end = std::min(end, (index + 1) << kRegionBits);
            fn(index, address & (kRegionSize - 1), part_end - address);
            address = part_end;
        }
    }

    /// Regions are made on the command-processor thread and read from any
    /// thread: the table entry is published after the region is built.
    RegionManager* Region(u64 index) const noexcept {
        return std::atomic_ref<RegionManager*>(regions[index]).load(std::memory_order_acquire);
    }
    RegionManager* GetOrCreate(u64 index);

    const PageManager& page_manager;
    s32 readbacks_mode;
    bool readback_offload;
    bool defer_watch;
    std::deque<RegionManager> storage;
    /// Regions holding kept pages (command-processor thread only).
    std::vector<RegionManager*> deferred_regions;
    std::unique_ptr<RegionManager*[]> regions;
};

} // namespace VideoCore
