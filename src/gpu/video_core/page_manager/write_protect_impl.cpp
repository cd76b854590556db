// The write-protect route: write watchers set the kernel's userfaultfd write
// protection on their pages instead of making them read-only; stores still
// trap on their own thread (SIGBUS) into the signal route's handler. Read
// watchers (no access) and pages the kernel will not write-protect fall back
// to the memory emulation's protections.
#include <atomic>
#include <string>

#include "gpu/common/settings.h"
#include "gpu/shim/log.h"
#include "gpu/video_core/page_manager/signal_impl.h"
#include "platform/write_protect.h"

namespace VideoCore {
namespace {

void* HostPointer(u64 address) {
    return reinterpret_cast<void*>(address);
}

class WriteProtectImpl final : public SignalImpl {
public:
    WriteProtectImpl(PageManagerOwner& owner_,
                     std::unique_ptr<ks::platform::WriteProtector> protector_)
        : SignalImpl{owner_}, protector{std::move(protector_)} {}

    WatchRoute Route() const override {
        return WatchRoute::WriteProtect;
    }

    void OnMap(u64 address, u64 size) override {
        Reserve(address, size);
        // A refusal here is retried at the first protection, which then
        // falls back to a read-only page.
        if (!protector->Register(HostPointer(address), size)) {
            LOG_DEBUG(Render, "Write protection refused registering {:#x} + {:#x}", address,
                      size);
        }
    }

    bool Protect(u64 address, u64 size, Core::MemoryPermission permission) override {
        if (permission == Core::MemoryPermission::None) {
            mprotected.store(true, std::memory_order_relaxed);
            return SignalImpl::Protect(address, size, permission);
        }
        bool ok = true;
        if (permission == Core::MemoryPermission::Read) {
            // Protected before any mprotect is lifted: a store in between traps.
            owner.ForEachMappedRangeInRange(address, size, [&](u64 start, u64 length) {
                if (!protector->Protect(HostPointer(start), length, true)) {
                    mprotected.store(true, std::memory_order_relaxed);
                    ok &= Core::AddressSpace::Protect(start, length, permission);
                } else if (mprotected.load(std::memory_order_relaxed)) {
                    ok &= Core::AddressSpace::Protect(start, length,
                                                      Core::MemoryPermission::ReadWrite);
                }
            });
            return ok;
        }
        // A page of the range may be inaccessible (a read watcher) or
        // read-only (a refused write protection) only once mprotect was used.
        if (mprotected.load(std::memory_order_relaxed)) {
            ok &= Core::AddressSpace::Protect(address, size, permission);
        }
        ok &= protector->Protect(HostPointer(address), size, false);
        return ok;
    }

private:
    std::unique_ptr<ks::platform::WriteProtector> protector;
    // Whether any page was given an mprotect protection; from then on a
    // release lifts it too (a system call that changes nothing on pages
    // without one).
    std::atomic<bool> mprotected{false};
};

} // namespace

std::unique_ptr<PageManager::Impl> PageManager::MakeImpl(PageManagerOwner& owner,
                                                         WatchRoute wanted) {
    if (wanted == WatchRoute::WriteProtect) {
        std::string why_not;
        if (auto protector = ks::platform::WriteProtector::Open(&why_not)) {
            return std::make_unique<WriteProtectImpl>(owner, std::move(protector));
        }
        LOG_INFO(Render, "Page watching uses read-only pages: {}", why_not);
    }
    return MakeSignalImpl(owner);
}

WatchRoute PageManager::ConfiguredRoute() {
    static const WatchRoute route = [] {
        const auto text = EmulatorSettingsImpl::Text("KS_PAGE_WATCH", nullptr);
        return text && *text == "userfaultfd" ? WatchRoute::WriteProtect : WatchRoute::Signal;
    }();
    return route;
}

} // namespace VideoCore
