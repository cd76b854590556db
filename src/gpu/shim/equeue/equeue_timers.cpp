// Timer entries on the kernel service thread: arming, periodic re-arming and
// the completions that trigger the entries.
#include <limits>

#include <boost/system/error_code.hpp>

#include "gpu/shim/assert.h"
#include "gpu/shim/equeue/equeue.h"
#include "gpu/shim/equeue/equeue_table.h"
#include "gpu/shim/equeue/equeue_timer.h"
#include "gpu/shim/log.h"

namespace Libraries::Kernel {
namespace {

// expiry + interval without wrapping past the clock's end.
EqueueClock::time_point Later(EqueueClock::time_point expiry, s64 interval_ns) {
    // Comparing with the room left avoids computing a sum that could overflow: with 5 ns left, an
    // interval of 5 or more gives the clock's maximum.
    const auto room = EqueueClock::time_point::max() - expiry;
    if (std::chrono::nanoseconds{interval_ns} >= room) {
        return EqueueClock::time_point::max();
    }
    return expiry + std::chrono::nanoseconds{interval_ns};
}

} // namespace

// Arms the entry's timer under the queue's mutex. False means that the entry is gone, which is how
// a deleted periodic timer stops being re-armed.
bool EqueueInternal::ScheduleEvent(u64 ident, s16 filter, TimerCompletion callback) {
    std::scoped_lock lock{mutex};
    const auto it = Find(ident, filter);
    if (it == events.end()) {
        return false;
    }
    ASSERT_MSG(filter == OrbisKernelEvent::Timer || filter == OrbisKernelEvent::HrTimer,
               "scheduling an event of filter {}", FilterName(filter));
    // The timer is created on first arming, which counts its interval from now.
    if (!it->timer) {
        it->timer = std::make_unique<EqueueTimer>();
        it->timer->timer.expires_at(Later(EqueueClock::now(), it->timer_interval));
    } else {
        // One period after the previous expiry, so a periodic timer keeps its
        // pace; setting the expiry cancels a pending wait.
        it->timer->timer.expires_at(Later(it->timer->timer.expiry(), it->timer_interval));
    }
    // Captures the handle and a copy of the event, not the queue or the entry, because either may
    // be gone when the completion runs. The callback finds the queue again by handle.
    it->timer->timer.async_wait(
        [queue_handle = handle, event = it->event, callback](const boost::system::error_code& error) {
            // Moving the expiry or destroying the timer ends a pending wait this way, and it must
            // not count as an expiry.
            if (error == boost::asio::error::operation_aborted) {
                LOG_DEBUG(Lib_Kernel, "Timer cancelled");
                return;
            }
            if (error) {
                LOG_ERROR(Lib_Kernel, "Timer callback error: {}", error.message());
                return;
            }
            callback(queue_handle, event);
        });
    KernelSignalRequest();
    return true;
}

// Triggers the entry, then arms the next period unless it is one-shot. With a 2 ms period and a
// first expiry at 2 ms, a completion that runs at 2.3 ms still sets the next expiry to 4 ms.
void TimerCallback(s64 handle, OrbisKernelEvent event) {
    // An owning pointer keeps the queue alive through both calls. LookupEqueue would instead leave
    // it held by this thread's memo afterwards.
    const std::shared_ptr<EqueueInternal> queue = GetEqueue(handle);
    if (!queue || !queue->TriggerEvent(event.ident, OrbisKernelEvent::Timer, nullptr)) {
        return;
    }
    if ((event.flags & kEvOneshot) == 0) {
        queue->ScheduleEvent(event.ident, OrbisKernelEvent::Timer, TimerCallback);
    }
}

// Never re-arms, so each arming gives at most one trigger; a queue deleted in the meantime is
// ignored.
void HrTimerCallback(s64 handle, OrbisKernelEvent event) {
    if (const std::shared_ptr<EqueueInternal> queue = GetEqueue(handle)) {
        queue->TriggerEvent(event.ident, OrbisKernelEvent::HrTimer, nullptr);
    }
}

} // namespace Libraries::Kernel
