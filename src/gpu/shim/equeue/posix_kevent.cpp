// FreeBSD's kqueue(2) and kevent(2) over the same queues: a change list
// applied in order, then a wait for up to nevents events. Failures go
// through the guest errno.
#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "gpu/shim/equeue/equeue_functions.h"
#include "gpu/shim/equeue/equeue_table.h"
#include "gpu/shim/equeue/game_delivery.h"
#include "gpu/shim/kernel/kernel_functions.h"
#include "gpu/shim/log.h"
#include "runtime/memory/guest_access.h"

namespace Libraries::Kernel {
namespace {

using dovo4::runtime::kEBADF;
using dovo4::runtime::kEFAULT;
using dovo4::runtime::kENOENT;
using dovo4::runtime::kENOMEM;

// Change records the kernel reads from the game's list at a time.
constexpr u64 kChangesPerRead = 8;

int Fail(s32 error) {
    *__Error() = error;
    return -1;
}

// Applies one change; 0, or the errno that ends the change list.
s32 ApplyChange(EqueueInternal& queue, const OrbisKernelEvent& change) {
    const s16 filter = change.filter;
    if (!IsSupportedFilter(filter)) {
        LOG_ERROR(Lib_Kernel, "Unsupported event filter {}", FilterName(filter));
        return 0;
    }
    if (change.flags & kEvAdd) {
        EqueueEvent entry;
        entry.event = change;
        Bintime bintime{};
        if (filter == OrbisKernelEvent::HrTimer) {
            // The game's data points at its bintime.
            if (runtime_guest_copy_in(&bintime, reinterpret_cast<const void*>(change.data),
                                      sizeof(bintime)) != 0) {
                return kEFAULT;
            }
            entry.event.data = reinterpret_cast<s64>(&bintime);
        }
        if (!queue.AddEvent(entry)) {
            return kENOMEM;
        }
    }
    if ((change.flags & kEvDelete) && !queue.RemoveEvent(change.ident, filter)) {
        return kENOENT;
    }
    if (filter == OrbisKernelEvent::User && change.fflags == kNoteTrigger) {
        if (!queue.TriggerEvent(change.ident, filter, reinterpret_cast<void*>(change.udata))) {
            return kENOENT;
        }
    } else if (change.fflags != 0) {
        LOG_ERROR(Lib_Kernel, "Unhandled fflags {:#x} for event filter {}", change.fflags,
                  FilterName(filter));
    }
    return 0;
}

} // namespace

int posix_kqueue() {
    const s64 handle = NextEqueueHandle();
    const std::string name = fmt::format("kqueue{}", handle);
    CreateEqueue(handle, name);
    LOG_INFO(Lib_Kernel, "kqueue created with name {}", name);
    return static_cast<int>(handle);
}

u32 KeventTimeoutMicroseconds(const OrbisKernelTimespec& timeout) {
    constexpr s64 kLongest = std::numeric_limits<u32>::max();
    if (timeout.seconds < 0 || (timeout.seconds == 0 && timeout.nanoseconds <= 0)) {
        return 0;
    }
    if (timeout.seconds >= kLongest / 1'000'000 + 1) {
        return static_cast<u32>(kLongest);
    }
    const s64 total = timeout.seconds * 1'000'000 + timeout.nanoseconds / 1000;
    return static_cast<u32>(std::clamp<s64>(total, 0, kLongest));
}

int posix_kevent(int kq, const OrbisKernelEvent* changes, u64 nchanges, OrbisKernelEvent* events,
                 u64 nevents, const OrbisKernelTimespec* timeout) {
    LOG_INFO(Lib_Kernel, "called, eq = {}, nchanges = {}, nevents = {}", kq, nchanges, nevents);
    const auto& queue = LookupEqueue(kq);
    if (!queue) {
        return Fail(kEBADF);
    }
    if ((changes == nullptr && nchanges != 0) || (events == nullptr && nevents != 0)) {
        return Fail(kEFAULT);
    }
    // The game's timeout, change records and event array are read and written
    // through the checked copies; the timeout first, as the kernel takes it
    // before any change.
    u32 timeout_us = 0;
    if (timeout != nullptr) {
        OrbisKernelTimespec wait{};
        if (!dovo4::runtime::guest_load(timeout, wait)) {
            return Fail(kEFAULT);
        }
        timeout_us = KeventTimeoutMicroseconds(wait);
    }
    // The changes are read as the kernel reads them, a batch at a time, and
    // a batch is applied only once all of it was read: one cut by the end of
    // its memory applies none of its changes.
    for (u64 done = 0; done < nchanges;) {
        std::array<OrbisKernelEvent, kChangesPerRead> batch;
        const u64 count = std::min<u64>(nchanges - done, batch.size());
        if (runtime_guest_copy_in(batch.data(), changes + done, sizeof(OrbisKernelEvent) * count) != 0) {
            return Fail(kEFAULT);
        }
        for (u64 i = 0; i < count; ++i) {
            if (const s32 error = ApplyChange(*queue, batch[i]); error != 0) {
                return Fail(error);
            }
        }
        done += count;
    }
    if (nevents == 0) {
        return 0;
    }
    const int num = static_cast<int>(std::min<u64>(nevents, std::numeric_limits<int>::max()));
    const int delivered = DeliverToGame(*queue, events, num, timeout ? &timeout_us : nullptr, false);
    if (delivered == EqueueInternal::kQueueClosed) {
        return Fail(kEBADF);
    }
    if (delivered == kDeliveryFault) {
        return Fail(kEFAULT);
    }
    return delivered;
}

} // namespace Libraries::Kernel
