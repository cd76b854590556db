/*
 * Counts the watchers on each guest page and turns count changes into as few protection calls as
 * it can. Both update functions reduce their input to a page range and a small callback, and Walk
 * does the rest: it locks the regions, runs the callback on each reserved page, compares the
 * permission before and after, and hands runs of pages to the Impl's Protect. Page and lock
 * entries must be reserved first, normally when a range is mapped, because Walk passes over pages
 * without an entry. Lookups such as IsWatched read the same entries without taking region locks.
 */
#include "gpu/video_core/page_manager/page_manager.h"

#include <algorithm>

#include "gpu/common/small_vector.h"
#include "gpu/shim/assert.h"
#include "gpu/shim/log.h"

namespace VideoCore {

// Removing from a counter that is already 0 does nothing, so surplus removals cannot wrap it to
// 255.
void PageState::Update(PageOp write_op, bool write, PageOp read_op, bool read) {
    if (read) {
        if (read_op == PageOp::Remove && read_watchers > 0) {
            --read_watchers;
        } else if (read_op == PageOp::Add) {
            // Read watchers do not nest: the counter is 0 or 1, and one Remove lifts the watch
            // whoever added it.
            ASSERT_MSG(read_watchers == 0, "Too many watchers");
            read_watchers = 1;
        }
    }
    if (write) {
        if (write_op == PageOp::Remove && write_watchers > 0) {
            --write_watchers;
        } else if (write_op == PageOp::Add) {
            // The counter is a u8; one more Add at 255 would wrap it to 0 and make the page look
            // unwatched.
            ASSERT_MSG(write_watchers != 0xFF, "Too many watchers");
            ++write_watchers;
        }
    }
}

PageManager::Impl::Impl() = default;
PageManager::Impl::~Impl() = default;

void PageManager::Impl::Reserve(u64 address, u64 size) {
    if (size == 0 || address >= kTrackedAddressLimit) {
        return;
    }
    u64 last = address + size - 1;
    // The first test catches a sum that wrapped past 64 bits. Either way the range is cut at the
    // limit: address 0xFFFFFFF000 with size 0x2000 ends at 0xFFFFFFFFFF.
    if (last < address || last >= kTrackedAddressLimit) {
        last = kTrackedAddressLimit - 1;
    }
    // Serialises reservations with each other only; the find calls elsewhere do not take this
    // mutex.
    std::scoped_lock lock{reserve_mutex};
    pages.reserve(address >> kPageBits, last >> kPageBits);
    // Shift 18 gives 256 KiB regions and must agree with page >> 6 in Walk (12 + 6 bits). Walk
    // uses the lock of a reserved page without a null check, so both tables have to cover the same
    // range.
    locks.reserve(address >> 18, last >> 18);
}

void PageManager::Impl::OnMap(u64 address, u64 size) {
    Reserve(address, size);
}

// By default entries and watcher counts survive an unmap.
void PageManager::Impl::OnUnmap(u64, u64) {}

PageManager::PageManager(PageManagerOwner& owner_)
    : PageManager(owner_, MakeImpl(owner_, ConfiguredRoute())) {}

PageManager::PageManager(PageManagerOwner& owner_, std::unique_ptr<Impl> impl_)
    : owner{owner_}, impl{std::move(impl_)} {}

PageManager::~PageManager() = default;

void PageManager::OnGpuMap(u64 address, u64 size) {
    impl->OnMap(address, size);
}

void PageManager::OnGpuUnmap(u64 address, u64 size) {
    impl->OnUnmap(address, size);
}

const PageState* PageManager::FindPage(u64 address) const {
    return impl->pages.find(address >> kPageBits);
}

bool PageManager::IsWatched(u64 address, u64 size) const {
    if (size == 0 || address >= kTrackedAddressLimit) {
        return false;
    }
    // Clamping size before the addition keeps the sum at or below 2 TiB, so it cannot wrap.
    const u64 end = std::min(address + std::min(size, kTrackedAddressLimit), kTrackedAddressLimit);
    // Runs through the page of the last byte: address 0x1FFE with size 4 ends at 0x2002 and checks
    // pages 1 and 2.
    for (u64 page = address >> kPageBits; page < ((end - 1) >> kPageBits) + 1; ++page) {
        const PageState* state = impl->pages.find(page);
        // A page without an entry counts as unwatched.
        if (state != nullptr && (__atomic_load_n(&state->write_watchers, __ATOMIC_RELAXED) != 0 ||
                                 __atomic_load_n(&state->read_watchers, __ATOMIC_RELAXED) != 0)) {
            return true;
        }
    }
    return false;
}

// Walks pages [first_page, end_page) in ascending order under the locks of
// their 256 KiB regions, lets per_page change each state, and applies the
// changed permissions in runs: consecutive changes that end with the same
// permission cost one call, over unchanged pages between them that already
// hold that permission.
template <typename PerPage>
bool PageManager::Walk(u64 first_page, u64 end_page, PerPage&& per_page) const {
    // Locks stay held until the end of the walk. Ascending order means overlapping walks take
    // shared locks in the same order and cannot deadlock.
    SmallVector<RegionLock*, 32> held;
    u64 run_start = 0;
    u64 run_length = 0;
    // Run length if the current page were included. It becomes run_length only when a later page
    // really changes, so unchanged pages at the end are not protected again. If pages 0 and 2
    // change to read-only and 1 and 3 already are, it reaches 4 but the call covers 3 pages.
    u64 potential_length = 0;
    Core::MemoryPermission run_permission{};
    bool first = true;
    bool ok = true;
    const auto flush = [&] {
        if (run_length != 0) {
            // A failure is remembered but does not stop later runs, and the changed counts stay as
            // they are.
            ok &= impl->Protect(run_start << kPageBits, run_length << kPageBits, run_permission);
        }
        run_length = 0;
        potential_length = 0;
    };
    for (u64 page = first_page; page < end_page; ++page) {
        PageState* state = impl->pages.find(page);
        if (state == nullptr) {
            continue;
        }
        RegionLock* lock = impl->locks.find(page >> 6);
        // Pages of one region come in succession, so comparing with the last lock is enough to
        // avoid locking it twice.
        if (held.empty() || held.back() != lock) {
            lock->lock();
            held.push_back(lock);
        }
        const Core::MemoryPermission old_permission = state->Permission();
        if (first) {
            run_permission = old_permission;
            first = false;
        }
        per_page(page, *state);
        const Core::MemoryPermission new_permission = state->Permission();
        // Even an unchanged page ends the run if its permission differs, since the call would
        // otherwise overwrite it.
        if (new_permission != run_permission) {
            flush();
            run_permission = new_permission;
        } else if (run_length != 0) {
            ++potential_length;
        }
        if (new_permission != old_permission) {
            // The cast makes the count wrap from 65535 to 0.
            __atomic_store_n(&state->permission_changes,
                             static_cast<u16>(state->permission_changes + 1), __ATOMIC_RELEASE);
            if (run_length == 0) {
                run_start = page;
                run_length = 1;
                potential_length = 1;
            } else {
                run_length = potential_length;
            }
        }
    }
    // The last run must be applied before the unlock; otherwise another walk could change the same
    // pages first and have its protection overwritten by this older one.
    flush();
    for (RegionLock* lock : held) {
        lock->unlock();
    }
    return ok;
}

bool PageManager::UpdatePageWatchers(u64 address, u64 size, PageOp op) const {
    if (size == 0 || address >= kTrackedAddressLimit) {
        return true;
    }
    const u64 end = std::min(address + size, kTrackedAddressLimit);
    const u64 first_page = address >> kPageBits;
    // Rounds up to an exclusive end: 0x1800 with size 0x1000 gives end 0x2800 and pages 1 and 2.
    const u64 end_page = (end + kPageSize - 1) >> kPageBits;
    const u64 aligned_start = first_page << kPageBits;
    const u64 aligned_end = end_page << kPageBits;
    if (!owner.IsMapped(aligned_start, aligned_end - aligned_start)) {
        LOG_DEBUG(Render, "Tracking memory region {:#x} - {:#x} which is not fully GPU mapped.",
                  aligned_start, aligned_end);
        // Without entries Walk would skip these pages and their watchers would go uncounted.
        impl->Reserve(aligned_start, aligned_end - aligned_start);
    }
    return Walk(first_page, end_page, [op](u64, PageState& state) {
        state.Update(op, true, PageOp::None, false);
    });
}

bool PageManager::UpdatePageWatchersForRegion(u64 base, const Bounds& bounds,
                                              const RegionBits& write_mask,
                                              const RegionBits& read_mask, PageOp write_op,
                                              PageOp read_op) const {
    if (bounds.Empty()) {
        return true;
    }
    const u64 base_page = base >> kPageBits;
    // Bounds are relative to the region and inclusive, hence the + 1; Walk wants absolute pages
    // and an exclusive end.
    return Walk(base_page + bounds.FirstPage(), base_page + bounds.LastPage() + 1,
                [&](u64 page, PageState& state) {
                    const u64 index = page - base_page;
                    // With op None the mask is not even read, so its contents do not matter.
                    state.Update(write_op, write_op != PageOp::None && write_mask.Test(index),
                                 read_op, read_op != PageOp::None && read_mask.Test(index));
                });
}

// Address 0x1FFD gives 3 and 0x1000 gives 8; the result is never 0.
u64 PageManager::FaultSize(u64 address) noexcept {
    return std::min<u64>(kPageSize - (address & (kPageSize - 1)), 8);
}

} // namespace VideoCore
