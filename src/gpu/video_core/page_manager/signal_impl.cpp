// The page manager's implementation over the memory emulation and the GPU
// side's access-violation dispatch.
//
// A fault is taken here only when it is the watchers': the game's own
// protection of the page grants the access (else the fault goes on to the
// armed recovery point or the crash report, as without the GPU library), and
// a watcher of this page manager denies it, or did when the fault was raised.
// The owner then drops the watchers and the instruction runs again.
#include <atomic>
#include <ctime>

#include "gpu/common/fault_context.h"
#include "gpu/common/settings.h"
#include "gpu/shim/assert.h"
#include "gpu/shim/signal_dispatch.h"
#include "gpu/video_core/page_manager/signal_impl.h"
#include "gpu/video_core/page_manager/veh_tracker.h"

namespace VideoCore {
namespace {

// The implementation the fault handler asks (one page manager per process).
std::atomic<SignalImpl*> g_fault_impl{nullptr};
// Whether faults are counted for the performance log (read before the
// handler is registered, never in the handler).
bool perf_log = false;

// A fault on a page no watcher holds any more was raised before another
// thread's fault lifted the watchers: the access runs again and passes. Such
// faults are counted in episodes: the faults one access takes in a row
// without getting through, each at the same address and instruction, on a
// page whose permission did not change meanwhile, and each soon after the
// one before (a retried access faults again at once; a preemption longer
// than the gap below only starts the count anew). Anything else is progress:
// a fault elsewhere means the access got through, a page given back or
// watched anew may have let it through, and so may a long pause. An episode
// lasting longer than the bound means the page's protection is not the
// watchers' doing: the fault is passed on instead of being retried for ever.
// A page being given back holds its region lock, which the handler waits
// for, so a retry that follows it passes; the bound is far beyond any wait
// a loaded machine sees there.
constexpr long kEpisodeBoundNanoseconds = 5'000'000'000L;
constexpr long kEpisodeGapNanoseconds = 250'000'000L;

struct StaleEpisode {
    u64 address = 0;
    u64 rip = 0;
    u16 permission_changes = 0;
    timespec first{};
    timespec last{};
};
thread_local StaleEpisode t_episode;

long NanosecondsBetween(const timespec& then, const timespec& now) {
    return (now.tv_sec - then.tv_sec) * 1'000'000'000L + (now.tv_nsec - then.tv_nsec);
}

// Whether this fault on an unwatched page ends an episode that went on for
// too long (the fault is then passed on); else it is retried.
bool EpisodeTooLong(u64 address, u64 rip, u16 permission_changes) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    StaleEpisode& episode = t_episode;
    const bool same = episode.address == address && episode.rip == rip &&
                      episode.permission_changes == permission_changes &&
                      NanosecondsBetween(episode.last, now) <= kEpisodeGapNanoseconds;
    if (!same) {
        episode = {address, rip, permission_changes, now, now};
        return false;
    }
    episode.last = now;
    if (NanosecondsBetween(episode.first, now) <= kEpisodeBoundNanoseconds) {
        return false;
    }
    episode = {};
    return true;
}

} // namespace

SignalImpl::SignalImpl(PageManagerOwner& owner_) : owner{owner_} {
    perf_log = EmulatorSettingsImpl::GetInstance().IsPerfLog();
    g_fault_impl.store(this, std::memory_order_release);
    Core::SignalDispatch::Instance()->AddAccessViolationHandler(
        &PageManager::GuestFaultSignalHandler, 0);
}

SignalImpl::~SignalImpl() {
    SignalImpl* expected = this;
    g_fault_impl.compare_exchange_strong(expected, nullptr);
}

bool SignalImpl::Protect(u64 address, u64 size, Core::MemoryPermission permission) {
    if (permission == Core::MemoryPermission::ReadWrite) {
        return Core::AddressSpace::Protect(address, size, permission);
    }
    ASSERT_MSG(permission != Core::MemoryPermission::Write,
               "Attempted to protect region as write-only which is not a valid permission");
    bool ok = true;
    owner.ForEachMappedRangeInRange(address, size, [&](u64 start, u64 length) {
        ok &= Core::AddressSpace::Protect(start, length, permission);
    });
    return ok;
}

bool SignalImpl::TakeFault(u64 address, bool is_write, u64 rip) {
    if (address >= kTrackedAddressLimit) {
        return false;
    }
    const u64 page = address >> kPageBits;
    const PageState* state = pages.find(page);
    if (state == nullptr) {
        return false; // never mapped for the GPU: never watched
    }
    // Asked only for watched pages: it takes the runtime's memory lock.
    if (!Core::AddressSpace::GuestAllows(address, 1,
                                         is_write ? Core::MemoryPermission::ReadWrite
                                                  : Core::MemoryPermission::Read)) {
        return false;
    }
    const auto denies = [&] {
        const u8 readers = __atomic_load_n(&state->read_watchers, __ATOMIC_ACQUIRE);
        const u8 writers = __atomic_load_n(&state->write_watchers, __ATOMIC_ACQUIRE);
        return readers != 0 || (is_write && writers != 0);
    };
    if (!denies()) {
        // Lifted since the fault, or about to be: a watcher update holds the
        // page's region lock until its protections are applied.
        if (RegionLock* lock = locks.find(page >> 6)) {
            lock->lock();
            lock->unlock();
        }
        if (!denies() &&
            EpisodeTooLong(address, rip,
                           __atomic_load_n(&state->permission_changes, __ATOMIC_ACQUIRE))) {
            return false;
        }
    } else {
        // The watchers' own fault: whatever came before is over.
        t_episode = {};
    }
    const u64 size = PageManager::FaultSize(address);
    const bool on_cp = pthread_equal(pthread_self(), owner.GetGpuCommandProcessorThread()) != 0;
    return is_write ? owner.InvalidateMemory(address, size, on_cp)
                    : owner.ReadMemory(address, size, on_cp);
}

std::unique_ptr<PageManager::Impl> PageManager::MakeSignalImpl(PageManagerOwner& owner) {
    return std::make_unique<SignalImpl>(owner);
}

bool PageManager::GuestFaultSignalHandler(void* context, void* fault_address) {
    SignalImpl* impl = g_fault_impl.load(std::memory_order_acquire);
    if (impl == nullptr) {
        return false;
    }
    const u64 address = reinterpret_cast<u64>(fault_address);
    const bool is_write = Common::IsWriteError(context);
    const u64 rip = Common::GetRip(context);
    if (perf_log) {
        g_veh_tracker.Record(address, rip, is_write);
    }
    // The watchers never take execution away (it is kept under every
    // protection they set).
    if (Common::IsExecuteError(context)) {
        return false;
    }
    return impl->TakeFault(address, is_write, rip);
}

} // namespace VideoCore
