// CPU- and GPU-modified page states of one 16 MiB guest region, kept in step
// with the page manager's watchers under the region's lock.
#pragma once

#include <bit>
#include <mutex>

#include "gpu/video_core/page_manager/page_manager.h"

namespace VideoCore {

enum class StateOp : u8 { None = 0, Set = 1, Clear = 2 };

class alignas(64) RegionManager {
public:
    /// With defer_watch, pages a CPU write unwatched stay unwatched until
    /// WatchDeferred: uploads in between copy them but leave them
    /// CPU-modified, so the next upload copies them again.
    RegionManager(const PageManager* page_manager, u64 base, s32 readbacks_mode,
                  bool readback_offload, bool defer_watch = false);

    /// Applies the ops to the pages of [offset, offset + size) of the region,
    /// with the watchers they imply. `locked` takes the region lock (else the
    /// caller holds it). `written`: a CPU store made the change (the pages
    /// may then stay unwatched until WatchDeferred).
    void ChangeRegionState(StateOp cpu_op, StateOp gpu_op, bool locked, u64 offset, u64 size,
                           bool written = false);

    /// Write-watches the pages of the range that uploads copied while they
    /// were kept unwatched. clean: they become clean (the caller knows their
    /// uploaded copy is current: the GPU is about to overwrite it); otherwise
    /// they stay CPU-modified, watched, and the next upload makes them clean
    /// without touching their protection. Every kept page of the region stops
    /// being kept when the range is the whole region. Takes the lock.
    void WatchDeferred(u64 offset, u64 size, bool clean);
    bool HasDeferred() const noexcept {
        return deferred.Any() != 0;
    }
    bool HasDeferred(u64 offset, u64 size) const noexcept {
        return AnyPage(deferred, offset, size);
    }
    /// Whether the region is on its tracker's list of regions to re-watch
    /// (command-processor thread only).
    bool listed = false;

    /// Upload scan: hands every run of CPU-modified pages of the range to
    /// fn (address, size) after write-watching them, then marks them clean (and
    /// GPU-modified when written). Pages whose protection failed stay
    /// CPU-modified, and so do kept pages (defer_watch, read uploads): those
    /// are handed over unwatched and wait for WatchDeferred.
    template <typename Fn>
    void ForEachUploadRange(u64 offset, u64 size, bool is_written, Fn&& fn);

    /// Pages of the range that are neither CPU- nor GPU-modified become
    /// CPU-modified and lose their write watcher at once.
    void ExtendWriteFault(u64 offset, u64 size);
    /// A store to [offset, offset + size) (as ChangeRegionState marking it
    /// CPU-modified by a write) together with ExtendWriteFault over the
    /// window [window_offset, window_offset + window_size), which holds the
    /// store: one lock and one protection change for both.
    void WriteFault(u64 offset, u64 size, u64 window_offset, u64 window_size);

    /// Runs of GPU-modified pages of the range, as fn (address, size); no change.
    template <typename Fn>
    void ForEachDownloadRange(u64 offset, u64 size, Fn&& fn) const;

    bool IsCpuModified(u64 offset, u64 size) const noexcept {
        return AnyPage(cpu, offset, size);
    }
    bool IsGpuModified(u64 offset, u64 size) const noexcept {
        return AnyPage(gpu, offset, size);
    }
    bool IsGpuModifiedWhole(u64 offset, u64 size) const noexcept;

    u64 Base() const noexcept {
        return base;
    }
    void SetBase(u64 value) noexcept {
        base = value;
    }
    u64 GpuMarkCount(u64 word) const noexcept {
        return gpu_mark_counts[word];
    }
    /// Sum of the mark counts of the words covering the range (lock held).
    u64 GpuMarkSum(u64 offset, u64 size) const noexcept {
        u64 sum = 0;
        IterateWords(offset, size, [&](u64 word, u64) { sum += gpu_mark_counts[word]; });
        return sum;
    }

    RegionLock lock;

private:
    /// Calls fn (word, mask of the range's pages in that word) per word.
    template <typename Fn>
    static void IterateWords(u64 offset, u64 size, Fn&& fn);
    static bool AnyPage(const RegionBits& bits, u64 offset, u64 size) noexcept;
    static bool AnyPageClear(const RegionBits& bits, u64 offset, u64 size) noexcept;

    const PageManager* page_manager;
    u64 base;
    s32 readbacks_mode;
    bool readback_offload;
    bool defer_watch;
    RegionBits cpu;
    RegionBits gpu;
    // Pages a CPU write unwatched since the last WatchDeferred (kept
    // unwatched by uploads), those of them an upload copied, and CPU-modified
    // pages that nevertheless carry the write watcher (re-watched in a batch).
    // Invariant: a page without the CPU bit or with the armed bit is watched.
    RegionBits hot;
    RegionBits deferred;
    RegionBits armed;
    u64 gpu_mark_counts[kRegionWords];
};

template <typename Fn>
void RegionManager::IterateWords(u64 offset, u64 size, Fn&& fn) {
    const u64 first_page = offset >> kPageBits;
    const u64 last_page = (offset + size - 1) >> kPageBits;
    for (u64 word = first_page / 64; word <= last_page / 64; ++word) {
        u64 mask = ~u64{0};
        if (word == first_page / 64) {
            mask &= ~u64{0} << (first_page % 64);
        }
        if (word == last_page / 64) {
            mask &= ~u64{0} >> (63 - last_page % 64);
        }
        fn(word, mask);
    }
}

// Runs of set pages across words, handed over as byte ranges of the region.
class PageRuns {
public:
    explicit PageRuns(u64 base_) : base{base_} {}
    template <typename Fn>
    void Add(u64 word, u64 bits, Fn& fn) {
        while (bits != 0) {
            const u64 first = static_cast<u64>(std::countr_zero(bits));
            const u64 ones = static_cast<u64>(std::countr_one(bits >> first));
            const u64 start = word * 64 + first;
            if (open && end == start) {
                end = start + ones;
            } else {
                Flush(fn);
                open = true;
                begin = start;
                end = start + ones;
            }
            bits = ones + first >= 64 ? 0 : bits & (~u64{0} << (first + ones));
        }
    }
    template <typename Fn>
    void Flush(Fn& fn) {
        if (open) {
            fn(base + (begin << kPageBits), (end - begin) << kPageBits);
            open = false;
        }
    }

private:
    u64 base;
    bool open = false;
    u64 begin = 0;
    u64 end = 0;
};

template <typename Fn>
void RegionManager::ForEachUploadRange(u64 offset, u64 size, bool is_written, Fn&& fn) {
    if (!IsCpuModified(offset, size) &&
        (!is_written || (!readback_offload && IsGpuModifiedWhole(offset, size)))) {
        return;
    }
    std::scoped_lock guard{lock};
    // copy: the CPU-modified pages, all handed over. watch: those that get
    // their write watcher now; settle: those that become clean. Pages a CPU
    // write unwatched in this interval are copied but stay CPU-modified and
    // unwatched for a read upload (the store that follows the draw costs no
    // fault); written uploads settle every page.
    const bool keep_hot = defer_watch && !is_written;
    RegionBits copy{};
    RegionBits write_mask{};
    RegionBits read_mask{};
    Bounds bounds;
    bool kept = false;
    IterateWords(offset, size, [&](u64 word, u64 mask) {
        copy.words[word] = cpu.Word(word) & mask;
        const u64 settle = keep_hot ? copy.words[word] & ~hot.Word(word) : copy.words[word];
        kept |= settle != copy.words[word];
        write_mask.words[word] = settle & ~armed.Word(word);
        read_mask.words[word] = is_written ? mask & ~gpu.Word(word) : 0;
        bounds.Include(word, write_mask.words[word] | read_mask.words[word]);
    });
    // Protect before handing the runs over: a store after the copy then
    // traps (and waits for this lock) instead of being lost.
    const PageOp read_op = is_written && readbacks_mode == 2 ? PageOp::Add : PageOp::None;
    bool watched = true;
    if (!bounds.Empty()) {
        watched = page_manager->UpdatePageWatchersForRegion(base, bounds, write_mask, read_mask,
                                                            PageOp::Add, read_op);
        if (!watched) {
            // The host refused: nothing may count as watched, so the pages stay
            // CPU-modified and are uploaded again on their next use.
            page_manager->UpdatePageWatchersForRegion(base, bounds, write_mask, read_mask,
                                                      PageOp::Remove, read_op == PageOp::Add
                                                                          ? PageOp::Remove
                                                                          : PageOp::None);
        }
    }
    PageRuns runs{base};
    IterateWords(offset, size, [&](u64 word, u64 mask) {
        runs.Add(word, copy.words[word], fn);
        const u64 settle = keep_hot ? copy.words[word] & ~hot.Word(word) : copy.words[word];
        if (watched) {
            cpu.SetWord(word, cpu.Word(word) & ~settle);
            armed.SetWord(word, armed.Word(word) & ~settle);
            if (!keep_hot) {
                hot.SetWord(word, hot.Word(word) & ~settle);
                deferred.SetWord(word, deferred.Word(word) & ~settle);
            }
        }
        if (keep_hot && kept) {
            deferred.SetWord(word, deferred.Word(word) | (copy.words[word] & hot.Word(word)));
        }
        if (is_written) {
            gpu.SetWord(word, gpu.Word(word) | mask);
            ++gpu_mark_counts[word];
        }
    });
    runs.Flush(fn);
}

template <typename Fn>
void RegionManager::ForEachDownloadRange(u64 offset, u64 size, Fn&& fn) const {
    PageRuns runs{base};
    IterateWords(offset, size, [&](u64 word, u64 mask) { runs.Add(word, gpu.Word(word) & mask, fn); });
    runs.Flush(fn);
}

} // namespace VideoCore
