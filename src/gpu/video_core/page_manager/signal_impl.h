// The signal route's implementation, shared with the write-protect route:
// the owner faults report to, the access-violation handler, and protections
// through the memory emulation.
#pragma once

#include "gpu/video_core/page_manager/page_manager.h"

namespace VideoCore {

class SignalImpl : public PageManager::Impl {
public:
    explicit SignalImpl(PageManagerOwner& owner);
    ~SignalImpl() override;

    bool Protect(u64 address, u64 size, Core::MemoryPermission permission) override;

    /// The access-violation handler's decision for one fault (see
    /// signal_impl.cpp): true when the fault was the watchers' and the
    /// access may run again.
    bool TakeFault(u64 address, bool is_write, u64 rip);

protected:
    PageManagerOwner& owner;
};

} // namespace VideoCore
