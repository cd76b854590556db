// Page watchers of the GPU caches turned into protections of guest pages, and
// the guest's faults on those pages turned back into cache events.
//
// The caches add write watchers (the CPU may not write the page unnoticed:
// the page becomes read-only) and read watchers (the CPU may not touch it
// unnoticed: no access). Permissions are derived from the counts per 4 KiB
// page and applied in batched runs. A guest access to a protected page traps
// on the guest's own thread; the handler tells the owner, whose caches drop
// their watchers before the instruction is retried. A fault the watchers did
// not cause (the game's own protection forbids the access) is not taken.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <pthread.h>

#include "gpu/common/multi_level_page_table.h"
#include "gpu/core/memory/address_space.h"
#include "gpu/video_core/page_manager/region_bits.h"
#include "gpu/video_core/page_manager/region_lock.h"

namespace VideoCore {

/// What the page manager asks of its owner (the rasterizer).
class PageManagerOwner {
public:
    virtual ~PageManagerOwner() = default;
    virtual bool IsMapped(u64 address, u64 size) const = 0;
    /// Calls fn (start, size) once per GPU-mapped piece of the range.
    virtual void ForEachMappedRangeInRange(u64 address, u64 size,
                                           const std::function<void(u64, u64)>& fn) const = 0;
    /// The CPU wrote (or reads) the range: synchronise and drop the watchers.
    /// False when the range is not GPU-mapped (the fault is not ours).
    virtual bool InvalidateMemory(u64 address, u64 size, bool on_command_processor) = 0;
    virtual bool ReadMemory(u64 address, u64 size, bool on_command_processor) = 0;
    virtual pthread_t GetGpuCommandProcessorThread() const = 0;
};

/// How stores to write-watched pages are caught. Both raise a fault signal on
/// the storing thread, handled there; they differ in how a page is watched:
/// Signal makes it read-only (mprotect), WriteProtect sets the kernel's
/// userfaultfd write protection on it (a page-table change only, where
/// mprotect splits and merges the kernel's mappings). Read watchers (no
/// access) use mprotect on both.
enum class WatchRoute : u8 { Signal, WriteProtect };

/// 1 adds a watcher, -1 removes one, 0 leaves the counter alone.
enum class PageOp : s8 { None = 0, Add = 1, Remove = -1 };

/// Watcher counts of one page; the permission is derived, never stored.
struct PageState {
    u8 write_watchers;
    u8 read_watchers;
    /// Times the page's permission changed (wrapping), counted under its
    /// region lock: a fault handler tells by it whether the page was given
    /// back or watched anew since the thread's last fault there.
    u16 permission_changes;

    /// Any read watcher means no access: a page is never left write-only.
    Core::MemoryPermission Permission() const noexcept {
        if (read_watchers != 0) {
            return Core::MemoryPermission::None;
        }
        return write_watchers != 0 ? Core::MemoryPermission::Read
                                   : Core::MemoryPermission::ReadWrite;
    }
    /// Applies the ops (read counter first) when their flags say so.
    void Update(PageOp write_op, bool write, PageOp read_op, bool read);
};

class PageManager {
public:
    class Impl {
    public:
        Impl();
        virtual ~Impl();
        virtual void OnMap(u64 address, u64 size);
        virtual void OnUnmap(u64 address, u64 size);
        /// Applies a permission to a guest range; false when the host refused.
        virtual bool Protect(u64 address, u64 size, Core::MemoryPermission permission) = 0;
        virtual WatchRoute Route() const {
            return WatchRoute::Signal;
        }

        struct PageTraits {
            using Entry = PageState;
            static constexpr u64 first_level_bits = 16;
            static constexpr u64 second_level_bits = 12; // 4096 pages: 16 MiB
        };
        struct LockTraits {
            using Entry = RegionLock;
            static constexpr u64 first_level_bits = 16;
            static constexpr u64 second_level_bits = 6; // 64 locks of 256 KiB: 16 MiB
        };

        /// Reserves page and lock entries of the range, clamped below 1 TiB.
        void Reserve(u64 address, u64 size);

        Common::MultiLevelPageTable<PageTraits> pages;
        Common::MultiLevelPageTable<LockTraits> locks;
        std::mutex reserve_mutex;
    };

    /// Applies protections through the memory emulation and takes faults
    /// through the GPU side's access-violation dispatch.
    static std::unique_ptr<Impl> MakeSignalImpl(PageManagerOwner& owner);
    /// The wanted route, or the signal route (with a log line saying why)
    /// when the kernel refuses userfaultfd write protection.
    static std::unique_ptr<Impl> MakeImpl(PageManagerOwner& owner, WatchRoute wanted);
    /// KS_PAGE_WATCH: "userfaultfd" for WriteProtect; unset or anything else
    /// Signal, the faster on shared memory (bench/buffer_cache).
    static WatchRoute ConfiguredRoute();

    /// The configured route (falling back to the signal route).
    explicit PageManager(PageManagerOwner& owner);
    /// With another implementation (tests record protections with it).
    PageManager(PageManagerOwner& owner, std::unique_ptr<Impl> impl);
    ~PageManager();

    /// The route in use.
    WatchRoute Route() const {
        return impl->Route();
    }

    void OnGpuMap(u64 address, u64 size);
    void OnGpuUnmap(u64 address, u64 size);

    /// Adds or removes one write watcher on every page [address, address + size)
    /// touches. False when a protection call failed.
    bool UpdatePageWatchers(u64 address, u64 size, PageOp op) const;

    /// Per page of the bounds of the region at base: the write op where the
    /// write mask has the page, the read op where the read mask has it.
    /// False when a protection call failed.
    bool UpdatePageWatchersForRegion(u64 base, const Bounds& bounds, const RegionBits& write_mask,
                                     const RegionBits& read_mask, PageOp write_op,
                                     PageOp read_op) const;

    /// The page's state, or null when its entries were never reserved.
    const PageState* FindPage(u64 address) const;
    /// Whether a store into [address, address + size) would trap: some page
    /// of it has a watcher. Read without the region locks; watchers the
    /// calling thread changes are seen at once.
    bool IsWatched(u64 address, u64 size) const;

    /// The access-violation handler (host fault context, fault address).
    /// Takes only faults the watchers caused: the game's own protection of
    /// the page grants the access and a watcher denies it (or did, until
    /// another thread's fault lifted it). Every other fault is left to the
    /// dispatch's next handlers: the armed recovery point, the crash report.
    static bool GuestFaultSignalHandler(void* context, void* fault_address);
    /// Bytes a fault at address reports: to the end of its page, at most 8.
    static u64 FaultSize(u64 address) noexcept;

private:
    template <typename PerPage>
    bool Walk(u64 first_page, u64 end_page, PerPage&& per_page) const;

    PageManagerOwner& owner;
    std::unique_ptr<Impl> impl;
};

} // namespace VideoCore
