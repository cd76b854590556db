// The page manager's implementation over the memory emulation and the GPU
// side's access-violation dispatch.
#include <atomic>

#include "gpu/common/fault_context.h"
#include "gpu/common/settings.h"
#include "gpu/shim/assert.h"
#include "gpu/shim/signal_dispatch.h"
#include "gpu/video_core/page_manager/signal_impl.h"
#include "gpu/video_core/page_manager/veh_tracker.h"

namespace VideoCore {
namespace {

// The owner the fault handler reports to (one page manager per process).
std::atomic<PageManagerOwner*> g_fault_owner{nullptr};
// Whether faults are counted for the performance log (read before the
// handler is registered, never in the handler).
bool perf_log = false;

} // namespace

SignalImpl::SignalImpl(PageManagerOwner& owner_) : owner{owner_} {
    perf_log = EmulatorSettingsImpl::GetInstance().IsPerfLog();
    g_fault_owner.store(&owner, std::memory_order_release);
    Core::SignalDispatch::Instance()->AddAccessViolationHandler(
        &PageManager::GuestFaultSignalHandler, 0);
}

SignalImpl::~SignalImpl() {
    PageManagerOwner* expected = &owner;
    g_fault_owner.compare_exchange_strong(expected, nullptr);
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

std::unique_ptr<PageManager::Impl> PageManager::MakeSignalImpl(PageManagerOwner& owner) {
    return std::make_unique<SignalImpl>(owner);
}

bool PageManager::GuestFaultSignalHandler(void* context, void* fault_address) {
    PageManagerOwner* owner = g_fault_owner.load(std::memory_order_acquire);
    if (owner == nullptr) {
        return false;
    }
    const u64 address = reinterpret_cast<u64>(fault_address);
    const bool is_write = Common::IsWriteError(context);
    if (perf_log) {
        g_veh_tracker.Record(address, Common::GetRip(context), is_write);
    }
    const u64 size = FaultSize(address);
    const bool on_cp = pthread_equal(pthread_self(), owner->GetGpuCommandProcessorThread()) != 0;
    if (is_write) {
        return owner->InvalidateMemory(address, size, on_cp);
    }
    return owner->ReadMemory(address, size, on_cp);
}

} // namespace VideoCore
