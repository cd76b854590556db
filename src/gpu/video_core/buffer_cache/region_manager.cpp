/*
 * Holds the page bits of one region and keeps them in step with the page protections. A page
 * counts as write-watched when it is CPU-clean or armed, armed meaning CPU-modified but watched
 * again. Changes run under the lock in a fixed order: work out which pages really change, update
 * their watchers in one batch, then write the bits. A store makes pages hot when defer_watch is
 * on, an upload of such pages leaves them deferred, and WatchDeferred later puts the watcher back.
 */
#include "gpu/video_core/buffer_cache/region_manager.h"

#include <mutex>

namespace VideoCore {

RegionManager::RegionManager(const PageManager* page_manager_, u64 base_, s32 readbacks_mode_,
                             bool readback_offload_, bool defer_watch_)
    : page_manager{page_manager_}, base{base_}, readbacks_mode{readbacks_mode_},
      readback_offload{readback_offload_}, defer_watch{defer_watch_} {
    lock = RegionLock{};
    // The words are filled directly, so the any and not_full summaries, one bit per word, have to
    // be set to match by hand below.
    for (u64 word = 0; word < kRegionWords; ++word) {
        cpu.words[word] = ~u64{0};
        gpu.words[word] = 0;
        hot.words[word] = 0;
        deferred.words[word] = 0;
        armed.words[word] = 0;
        gpu_mark_counts[word] = 0;
    }
    hot.any = deferred.any = armed.any = 0;
    hot.not_full = deferred.not_full = armed.not_full = ~u64{0};
    // Nothing uploaded yet: every page CPU-modified, none GPU-modified.
    cpu.any = ~u64{0};
    cpu.not_full = 0;
    gpu.any = 0;
    gpu.not_full = ~u64{0};
}

bool RegionManager::AnyPage(const RegionBits& bits, u64 offset, u64 size) noexcept {
    if (size == 0 || bits.Any() == 0) {
        return false;
    }
    bool found = false;
    IterateWords(offset, size, [&](u64 word, u64 mask) {
        // A word wholly inside the range needs only its summary bit, while a partly covered one
        // must be read, since its set bits may lie outside the range.
        if (mask == ~u64{0}) {
            found |= ((bits.Any() >> word) & 1) != 0;
        } else {
            found |= (bits.Word(word) & mask) != 0;
        }
    });
    return found;
}

bool RegionManager::IsGpuModifiedWhole(u64 offset, u64 size) const noexcept {
    bool whole = true;
    IterateWords(offset, size, [&](u64 word, u64 mask) { whole &= (gpu.Word(word) & mask) == mask; });
    return whole;
}

// Applies one CPU and one GPU operation to the range. cpu_op can only set CPU bits here; clearing
// them happens in uploads and WatchDeferred. written separates a real store from other reasons to
// mark pages CPU-modified. Pass locked as false only when the caller already holds the lock.
void RegionManager::ChangeRegionState(StateOp cpu_op, StateOp gpu_op, bool locked, u64 offset,
                                      u64 size, bool written) {
    if (size == 0) {
        return;
    }
    // Nothing would change: return without the lock. Armed pages are
    // CPU-modified but still lose their watcher.
    // Pages kept unwatched that an upload copied are forgotten by a change
    // that is no store (a drop at unmap, an image written back): they must
    // not be watched at the next batch, whatever is mapped there by then.
    const bool cpu_all = cpu_op != StateOp::Set ||
                         (!AnyPageClear(cpu, offset, size) && !AnyPage(armed, offset, size) &&
                          (written || !AnyPage(deferred, offset, size)));
    const bool gpu_none = gpu_op != StateOp::Clear || !IsGpuModified(offset, size);
    if (cpu_op == StateOp::Set && gpu_op == StateOp::None && cpu_all) {
        return;
    }
    if (cpu_op == StateOp::None && gpu_op == StateOp::Clear && gpu_none) {
        return;
    }
    if (cpu_op == StateOp::Set && gpu_op == StateOp::Clear && cpu_all && gpu_none) {
        return;
    }
    // With readback_offload, marking pages that are already GPU-modified must still go on, because
    // it raises the mark counts that ClearGpuModifiedIfUnmarked compares. Returning here would
    // hide the newer GPU write from it.
    if (cpu_op == StateOp::None && gpu_op == StateOp::Set && !readback_offload &&
        IsGpuModifiedWhole(offset, size)) {
        return;
    }
    std::unique_lock guard{lock, std::defer_lock};
    if (locked) {
        guard.lock();
    }
    RegionBits write_mask{};
    RegionBits read_mask{};
    Bounds bounds;
    IterateWords(offset, size, [&](u64 word, u64 mask) {
        // Selects only pages that carry a write watcher. With mask 1111, cpu 0011 and armed 0001
        // the result is 1101: two clean pages and the armed one.
        write_mask.words[word] =
            cpu_op == StateOp::Set ? mask & (~cpu.Word(word) | armed.Word(word)) : 0;
        read_mask.words[word] = gpu_op == StateOp::Set     ? mask & ~gpu.Word(word)
                                : gpu_op == StateOp::Clear ? mask & gpu.Word(word)
                                                           : 0;
        bounds.Include(word, write_mask.words[word] | read_mask.words[word]);
    });
    const PageOp write_op = cpu_op == StateOp::Set ? PageOp::Remove : PageOp::None;
    PageOp read_op = PageOp::None;
    // Read watchers follow the GPU-modified bits in this mode alone; in the others read_op stays
    // None and only the bits change.
    if (readbacks_mode == 2) {
        read_op = gpu_op == StateOp::Set     ? PageOp::Add
                  : gpu_op == StateOp::Clear ? PageOp::Remove
                                             : PageOp::None;
    }
    if (!bounds.Empty() && (write_op != PageOp::None || read_op != PageOp::None)) {
        // Lifting protections: a failure leaves pages more protected than the
        // states say, which costs a fault, never a missed write.
        page_manager->UpdatePageWatchersForRegion(base, bounds, write_mask, read_mask, write_op,
                                                  read_op);
    }
    IterateWords(offset, size, [&](u64 word, u64 mask) {
        if (cpu_op == StateOp::Set) {
            cpu.SetWord(word, cpu.Word(word) | mask);
            if (write_mask.words[word] != 0) {
                armed.SetWord(word, armed.Word(word) & ~mask);
            }
            // A store makes its pages hot, which keeps them unwatched over the next upload. A
            // change that is no store ends both hot and deferred for the range.
            if (written && defer_watch) {
                hot.SetWord(word, hot.Word(word) | mask);
            } else if (!written && ((deferred.Word(word) | hot.Word(word)) & mask) != 0) {
                deferred.SetWord(word, deferred.Word(word) & ~mask);
                hot.SetWord(word, hot.Word(word) & ~mask);
            }
        }
        if (gpu_op == StateOp::Set) {
            gpu.SetWord(word, gpu.Word(word) | mask);
            // Counts every mark, even if no bit changed, so a repeated GPU write is still visible
            // in the sum.
            ++gpu_mark_counts[word];
        } else if (gpu_op == StateOp::Clear) {
            gpu.SetWord(word, gpu.Word(word) & ~mask);
        }
    });
}

bool RegionManager::AnyPageClear(const RegionBits& bits, u64 offset, u64 size) noexcept {
    bool found = false;
    IterateWords(offset, size, [&](u64 word, u64 mask) { found |= (bits.Word(word) & mask) != mask; });
    return found;
}

// Opens the pages around a faulting store early, so that later stores there do not fault one by
// one.
void RegionManager::ExtendWriteFault(u64 offset, u64 size) {
    if (size == 0) {
        return;
    }
    std::scoped_lock guard{lock};
    RegionBits write_mask{};
    Bounds bounds;
    IterateWords(offset, size, [&](u64 word, u64 mask) {
        // GPU-modified pages are left out, since marking them CPU-modified would let an upload put
        // older guest bytes over the GPU's. For a four-page window with cpu 0001, gpu 0100 and
        // nothing armed, the mask is 1010.
        write_mask.words[word] = mask & (~cpu.Word(word) | armed.Word(word)) & ~gpu.Word(word);
        bounds.Include(word, write_mask.words[word]);
    });
    if (bounds.Empty()) {
        return;
    }
    page_manager->UpdatePageWatchersForRegion(base, bounds, write_mask, write_mask, PageOp::Remove,
                                              PageOp::None);
    IterateWords(offset, size, [&](u64 word, u64) {
        const u64 changed = write_mask.words[word];
        if (changed == 0) {
            return;
        }
        cpu.SetWord(word, cpu.Word(word) | changed);
        armed.SetWord(word, armed.Word(word) & ~changed);
        if (defer_watch) {
            hot.SetWord(word, hot.Word(word) | changed);
        }
    });
}

// The store's pages must lie inside the window, because the filtering and the final update walk
// only the window's words. MarkWriteFault checks this before calling.
void RegionManager::WriteFault(u64 offset, u64 size, u64 window_offset, u64 window_size) {
    if (size == 0) {
        return;
    }
    // Nothing would change (a store by the command processor into pages it
    // wrote before): return without the lock.
    if (!AnyPageClear(cpu, offset, size) && !AnyPage(armed, window_offset, window_size)) {
        bool untouched = false;
        IterateWords(window_offset, window_size, [&](u64 word, u64 mask) {
            untouched |= ((cpu.Word(word) | gpu.Word(word)) & mask) != mask;
        });
        if (!untouched) {
            return;
        }
    }
    std::scoped_lock guard{lock};
    // store: the stored pages, CPU-modified whatever they held. lift: those
    // of them and the window's untouched pages that carry the write watcher.
    RegionBits store{};
    RegionBits lift{};
    Bounds bounds;
    IterateWords(window_offset, window_size, [&](u64 word, u64 mask) {
        lift.words[word] = mask & ~gpu.Word(word);
    });
    IterateWords(offset, size, [&](u64 word, u64 mask) {
        store.words[word] = mask;
        // Stored pages are added back even if GPU-modified, and the next loop then keeps only
        // watched ones. With gpu 0110, store 0010, cpu 1000 and nothing armed, lift goes from 1001
        // to 1011 to 0011. The unstored GPU page keeps its state.
        lift.words[word] |= mask;
    });
    IterateWords(window_offset, window_size, [&](u64 word, u64) {
        lift.words[word] &= ~cpu.Word(word) | armed.Word(word);
        bounds.Include(word, lift.words[word]);
    });
    if (!bounds.Empty()) {
        // Lifting: a failure leaves pages more protected than the states
        // say, which costs a fault, never a missed write.
        page_manager->UpdatePageWatchersForRegion(base, bounds, lift, lift, PageOp::Remove,
                                                  PageOp::None);
    }
    IterateWords(window_offset, window_size, [&](u64 word, u64) {
        // Stored pages count as changed even when they had no watcher to lift, so that they still
        // become hot under defer_watch.
        const u64 changed = lift.words[word] | store.words[word];
        if (changed == 0) {
            return;
        }
        cpu.SetWord(word, cpu.Word(word) | changed);
        if ((armed.Word(word) & changed) != 0) {
            armed.SetWord(word, armed.Word(word) & ~changed);
        }
        if (defer_watch && (hot.Word(word) & changed) != changed) {
            hot.SetWord(word, hot.Word(word) | changed);
        }
    });
}

// Puts the watcher back on deferred pages of the range. With clean they also become CPU-clean;
// without it they are armed and stay CPU-modified, because stores made after the upload's copy
// went unnoticed and the next upload must copy them again.
void RegionManager::WatchDeferred(u64 offset, u64 size, bool clean) {
    if (size == 0) {
        return;
    }
    std::scoped_lock guard{lock};
    const bool whole = offset == 0 && size == kRegionSize;
    RegionBits write_mask{};
    Bounds bounds;
    IterateWords(offset, size, [&](u64 word, u64 mask) {
        // Kept pages are CPU-modified and unwatched; the check keeps the
        // invariant should anything have settled one since.
        write_mask.words[word] =
            deferred.Word(word) & mask & cpu.Word(word) & ~armed.Word(word);
        bounds.Include(word, write_mask.words[word]);
    });
    bool watched = true;
    if (!bounds.Empty()) {
        watched = page_manager->UpdatePageWatchersForRegion(base, bounds, write_mask, write_mask,
                                                            PageOp::Add, PageOp::None);
        if (!watched) {
            // Adding may have failed partway, so the same pages are released again. None is then
            // recorded as watched, and all remain CPU-modified for the next upload.
            page_manager->UpdatePageWatchersForRegion(base, bounds, write_mask, write_mask,
                                                      PageOp::Remove, PageOp::None);
        }
    }
    IterateWords(offset, size, [&](u64 word, u64 mask) {
        const u64 pages = watched ? write_mask.words[word] : 0;
        if (pages != 0) {
            if (clean) {
                cpu.SetWord(word, cpu.Word(word) & ~pages);
            } else {
                armed.SetWord(word, armed.Word(word) | pages);
            }
        }
        // Unwatched on failure, they stay plain CPU-modified pages.
        const u64 drop = whole ? mask : pages;
        if ((deferred.Word(word) & mask) != 0) {
            deferred.SetWord(word, deferred.Word(word) & ~mask);
        }
        if ((hot.Word(word) & drop) != 0) {
            hot.SetWord(word, hot.Word(word) & ~drop);
        }
    });
}

} // namespace VideoCore
