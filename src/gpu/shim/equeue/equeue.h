// One kernel event queue and its registered events: the internal interface
// through which the game's queue functions, video out and the Gnm driver
// add, trigger and wait for events.
//
//   std::shared_ptr<EqueueInternal> queue = GetEqueue(handle);  // equeue_table.h
//   if (!queue) return KernelError(kEbadf);
//   EqueueEvent entry;
//   entry.event = {.ident = 6, .filter = OrbisKernelEvent::VideoOut, .flags = kEvAdd,
//                  .udata = udata};
//   entry.owner = port;            // the registrant's own pointer; never read here
//   queue->AddEvent(entry);
//   ...
//   queue->TriggerEvent(6, OrbisKernelEvent::VideoOut, flip_arg);  // from any thread
//
// A queue is shared: the handle table and every user hold it, so deleting a
// queue while a thread waits on it only closes it. A closed queue refuses new
// events, finds nothing to trigger, and its waiters return kQueueClosed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "gpu/shim/equeue/kernel_event.h"

namespace Libraries::Kernel {

using EqueueClock = std::chrono::steady_clock;

struct EqueueTimer; // the steady timer on the kernel service's io_context

/// One registered event: its record as stored and delivered, plus trigger state.
struct EqueueEvent {
    OrbisKernelEvent event{};
    void* owner = nullptr;              // the registrant's own pointer
    EqueueClock::time_point time_added; // set by AddEvent
    s64 timer_interval = 0;             // ns, for Timer and HrTimer
    std::unique_ptr<EqueueTimer> timer; // armed by ScheduleEvent; destroying it cancels it
    bool triggered = false;

    EqueueEvent();
    EqueueEvent(EqueueEvent&&) noexcept;
    EqueueEvent& operator=(EqueueEvent&&) noexcept;
    ~EqueueEvent();
};

/// A FreeBSD bintime: what an HrTimer entry's data points at when added.
struct Bintime {
    s64 seconds;
    u64 fraction; // 2^-64 s units
};
/// Nanoseconds of a bintime (seconds x 10^9 + the fraction's high 32 bits
/// scaled), saturating at the s64 limits.
s64 BintimeToNanoseconds(const Bintime& time);

class EqueueInternal {
public:
    /// A timer completion: (queue handle, copy of the event record).
    using TimerCompletion = void (*)(s64 handle, OrbisKernelEvent event);

    /// An HR timer below 1.2 ms: polled by the waiters instead of armed.
    struct SmallTimer {
        OrbisKernelEvent event;
        EqueueClock::time_point time_added;
        s64 interval; // ns
    };

    /// WaitForEvents' answer when the queue was deleted.
    static constexpr int kQueueClosed = -1;

    EqueueInternal(s64 handle, std::string name);
    ~EqueueInternal();
    EqueueInternal(const EqueueInternal&) = delete;
    EqueueInternal& operator=(const EqueueInternal&) = delete;

    s64 Handle() const {
        return handle;
    }
    const std::string& Name() const {
        return name;
    }

    /// Registers the entry, or for an existing (ident, filter) only replaces
    /// its timer interval and udata. Timer data is milliseconds; HrTimer data
    /// points at a host Bintime (read here, during the call; null: expires at
    /// once). New entries start
    /// with data 0, without EV_ADD and, except user events, with EV_CLEAR;
    /// new timers are armed. False on a closed queue or a failed arm.
    bool AddEvent(EqueueEvent& entry);
    /// Erases the first (ident, filter) entry; false when there is none.
    bool RemoveEvent(u64 ident, s16 filter);
    /// Marks every (ident, filter) entry triggered and wakes one waiter. User:
    /// udata := data. VideoOut: packs the flip data (see the .cpp). Timers:
    /// data += 1. Others: data := the value. False when nothing matched.
    bool TriggerEvent(u64 ident, s16 filter, void* data);
    /// Arms (or re-arms one period later) the timer of a Timer or HrTimer
    /// entry; the callback runs on the kernel service thread. False when
    /// the entry is gone.
    bool ScheduleEvent(u64 ident, s16 filter, TimerCompletion callback);

    /// Collects up to num triggered events into out, waiting for the first
    /// one: no timeout waits forever, 0 polls, otherwise microseconds.
    /// Returns the count (0 on timeout) or kQueueClosed.
    int WaitForEvents(OrbisKernelEvent* out, int num, const u32* timeout_us);

    /// When a wait gives up: never, at once (a poll) or at a deadline.
    struct WaitLimit {
        bool poll = false;
        bool forever = true;
        EqueueClock::time_point deadline{};

        /// From a wait's timeout: null waits forever, 0 polls, otherwise
        /// microseconds from now.
        static WaitLimit After(const u32* timeout_us);
        bool Passed() const;
    };
    /// What a wait found triggered, none of it taken yet.
    struct Pending {
        int count = 0;             // triggered events; 0 at the limit; or kQueueClosed
        bool small_timers = false; // small timers' expiries (the queue holds small timers)
    };
    /// The two steps of a wait, for a receiver that checks where the events
    /// go before it takes them: WaitForPending waits within `limit` until
    /// events are triggered and takes none; TakeTriggered then takes up to
    /// num of them into out (host memory) in one walk under the lock, as
    /// WaitForEvents would, telling in `more` whether triggered ones were
    /// left. Another waiter may take them in between: TakeTriggered then
    /// answers 0. Its count, or kQueueClosed.
    Pending WaitForPending(const WaitLimit& limit);
    int TakeTriggered(OrbisKernelEvent* out, int num, bool from_small_timers, bool* more);
    /// The most events one wait could deliver now: the registered entries
    /// and small timers.
    std::size_t DeliverableBound() const;

    /// The game's waits, counted for the wait summary (wait_stats.h).
    struct WaitTally {
        u64 waits = 0;
        u64 wait_ns = 0; // a poll counts no time
        u64 events = 0;
    };
    /// Adds one wait of the game's to the tally.
    void CountWait(u64 wait_ns, int delivered);
    /// The tally since the last take, which starts a new one.
    WaitTally TakeWaitTally();

    /// Stores a small timer under its ident, replacing an older one.
    bool AddSmallTimer(const SmallTimer& timer);
    bool RemoveSmallTimer(u64 ident);
    bool HasSmallTimers() const;

    /// Deletion: drops every entry (cancelling its timer) and small timer,
    /// refuses further use and wakes every waiter.
    void Close();
    bool IsClosed() const;

    /// Registered entries (small timers apart).
    std::size_t EventCount() const;

private:
    int GetTriggeredEvents(OrbisKernelEvent* out, int num, bool* more); // mutex held
    int CountTriggered() const;                                          // mutex held
    int TakeSmallTimers(OrbisKernelEvent* out, int num, bool* more);     // mutex held
    Pending WaitForSmallTimers(const WaitLimit& limit);
    std::vector<EqueueEvent>::iterator Find(u64 ident, s16 filter); // mutex held

    const s64 handle;
    const std::string name;
    mutable std::mutex mutex;
    std::condition_variable cv;
    std::vector<EqueueEvent> events;                   // registration order
    std::unordered_map<u64, SmallTimer> small_timers;  // by ident
    WaitTally tally;
    bool closed = false;
};

/// Timer completions: they find the queue again by its handle, so a deleted
/// queue is simply not found. A periodic timer re-arms unless EV_ONESHOT.
void TimerCallback(s64 handle, OrbisKernelEvent event);
void HrTimerCallback(s64 handle, OrbisKernelEvent event);

} // namespace Libraries::Kernel
