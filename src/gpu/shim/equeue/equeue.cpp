/*
 * Keeps a queue's registered events, lets other threads trigger them and hands the triggered ones
 * to waiters. An entry passes from AddEvent to TriggerEvent, which marks it and signals the
 * condition variable; a wait then finds it in WaitForPending and copies it out in TakeTriggered.
 * The mutex is free between those two steps, so only the second one's count is final. Small timers
 * sit in a map of their own and are never triggered: waiters compare them with the clock. Closing
 * empties both stores and makes later waits return kQueueClosed.
 */
#include "gpu/shim/equeue/equeue.h"

#include <algorithm>
#include <limits>
#include <sched.h>
#include <utility>

#include "gpu/shim/equeue/equeue_timer.h"
#include "gpu/shim/front/perf_stats.h"
#include "gpu/shim/kernel/kernel_functions.h"

namespace Libraries::Kernel {
namespace {

constexpr s64 kNsPerSecond = 1'000'000'000;
constexpr s64 kNsPerMillisecond = 1'000'000;

// On overflow the sign of value alone picks the limit, so factor must be positive, as both
// nanosecond constants are.
s64 SaturatingMul(s64 value, s64 factor) {
    s64 result = 0;
    if (__builtin_mul_overflow(value, factor, &result)) {
        return value < 0 ? std::numeric_limits<s64>::min() : std::numeric_limits<s64>::max();
    }
    return result;
}

// A sum overflows only when both operands have the same sign, so testing b is enough.
s64 SaturatingAdd(s64 a, s64 b) {
    s64 result = 0;
    if (__builtin_add_overflow(a, b, &result)) {
        return b < 0 ? std::numeric_limits<s64>::min() : std::numeric_limits<s64>::max();
    }
    return result;
}

// Video-out data as delivered: bits 0-11 the time-stamp counter's low bits,
// bits 12-15 a delivery counter that stops at 15, bits 16-63 from the trigger.
s64 PackVideoOutData(s64 stored, u64 given) {
    // A stored counter of 3 becomes 4, and 15 stays 15. Delivery with kEvClear zeroes the data, so
    // the next trigger starts again at 1.
    const u64 counter = std::min<u64>(((static_cast<u64>(stored) >> 12) & 0xF) + 1, 15);
    const u64 tsc = sceKernelReadTsc() & 0xFFF;
    // With given 0x50006, a counter of 4 and time-stamp bits 0x123 the result is 0x54123: the low
    // 16 bits of given are replaced.
    return static_cast<s64>(tsc | (counter << 12) | (given & ~u64{0xFFFF}));
}

// Whether a trigger carries flip data for this video-out event.
bool IsVideoOutFlipData(u64 ident, u64 given) {
    // The low byte of given must repeat the ident; otherwise the event still triggers but its data
    // stays as it was.
    return given != 0 && (given & 0xFF) == ident && ident != 0xFE;
}

} // namespace

// Defaulted here rather than in the header, where EqueueTimer is only declared: destroying the
// unique_ptr needs the complete type.
EqueueEvent::EqueueEvent() = default;
EqueueEvent::EqueueEvent(EqueueEvent&&) noexcept = default;
EqueueEvent& EqueueEvent::operator=(EqueueEvent&&) noexcept = default;
EqueueEvent::~EqueueEvent() = default;

s64 BintimeToNanoseconds(const Bintime& time) {
    // Only the fraction's high 32 bits are used, which keeps the product within 64 bits. Half a
    // second is 0x80000000 there, and times 10^9, shifted down by 32, gives 500,000,000.
    const s64 fraction_ns = static_cast<s64>(((time.fraction >> 32) * u64{kNsPerSecond}) >> 32);
    return SaturatingAdd(SaturatingMul(time.seconds, kNsPerSecond), fraction_ns);
}

EqueueInternal::EqueueInternal(s64 handle_, std::string name_)
    : handle{handle_}, name{std::move(name_)} {}

EqueueInternal::~EqueueInternal() = default;

// The iterator is good only until events next grows or shrinks, so it must not outlive the
// caller's lock.
std::vector<EqueueEvent>::iterator EqueueInternal::Find(u64 ident, s16 filter) {
    return std::find_if(events.begin(), events.end(), [&](const EqueueEvent& entry) {
        return entry.event.ident == ident && entry.event.filter == filter;
    });
}

// The entry is changed on the way and moved from when stored, so ident and filter are copied first
// for the arming step after the lock.
bool EqueueInternal::AddEvent(EqueueEvent& entry) {
    const s16 filter = entry.event.filter;
    const u64 ident = entry.event.ident;
    {
        std::scoped_lock lock{mutex};
        if (closed) {
            return false;
        }
        entry.time_added = EqueueClock::now();
        // Data is a pointer for this filter and must be read before it is zeroed below. When it is
        // null, the interval stays as the caller left it, 0 by default.
        if (filter == OrbisKernelEvent::HrTimer && entry.event.data != 0) {
            entry.timer_interval =
                BintimeToNanoseconds(*reinterpret_cast<const Bintime*>(entry.event.data));
        } else if (filter == OrbisKernelEvent::Timer) {
            // Data is a plain number here: 5 becomes 5,000,000 ns.
            entry.timer_interval = SaturatingMul(entry.event.data, kNsPerMillisecond);
        }
        // A negative interval counts as already over.
        entry.timer_interval = std::max<s64>(entry.timer_interval, 0);

        if (const auto existing = Find(ident, filter); existing != events.end()) {
            // A running timer keeps its expiry; the new interval applies from
            // its next period on.
            existing->timer_interval = entry.timer_interval;
            existing->event.udata = entry.event.udata;
            // Returning here avoids arming the timer a second time; the stored data, flags and
            // trigger state also stay.
            return true;
        }
        // Until now data held the interval or its address; from here it holds what triggers
        // deliver, so a timer's count must start at 0.
        entry.event.data = 0;
        entry.event.flags &= static_cast<u16>(~kEvAdd);
        // With this flag a delivery resets the entry. A user event added without it stays
        // triggered and is delivered again by later waits.
        if (filter != OrbisKernelEvent::User) {
            entry.event.flags |= kEvClear;
        }
        events.push_back(std::move(entry));
    }
    // Armed after the lock is released, by ident and filter; if another thread removed the entry
    // meanwhile, the result is false.
    if (filter == OrbisKernelEvent::HrTimer) {
        return ScheduleEvent(ident, filter, HrTimerCallback);
    }
    if (filter == OrbisKernelEvent::Timer) {
        return ScheduleEvent(ident, filter, TimerCallback);
    }
    return true;
}

// A trigger not yet delivered is lost with the entry. Small timers are not searched;
// RemoveSmallTimer handles those.
bool EqueueInternal::RemoveEvent(u64 ident, s16 filter) {
    std::scoped_lock lock{mutex};
    const auto it = Find(ident, filter);
    if (it == events.end()) {
        return false;
    }
    events.erase(it);
    return true;
}

bool EqueueInternal::TriggerEvent(u64 ident, s16 filter, void* data) {
    const u64 given = reinterpret_cast<u64>(data);
    bool matched = false;
    {
        std::scoped_lock lock{mutex};
        for (EqueueEvent& entry : events) {
            if (entry.event.ident != ident || entry.event.filter != filter) {
                continue;
            }
            entry.triggered = true;
            matched = true;
            switch (filter) {
            case OrbisKernelEvent::User:
                // The value replaces the udata given at registration; data is not touched.
                entry.event.udata = given;
                break;
            case OrbisKernelEvent::VideoOut:
                if (IsVideoOutFlipData(ident, given)) {
                    entry.event.data = PackVideoOutData(entry.event.data, given);
                }
                break;
            case OrbisKernelEvent::Timer:
            case OrbisKernelEvent::HrTimer:
                // Expiries add up until a delivery clears them: three between two waits arrive as
                // one event with data 3.
                entry.event.data += 1;
                break;
            default:
                // Several triggers before a delivery leave only the last value.
                entry.event.data = static_cast<s64>(given);
                break;
            }
        }
    }
    // Signalled even without a match; a woken waiter counts again and goes back to sleep if
    // nothing is triggered.
    cv.notify_one();
    return matched;
}

// Delivers in registration order and stops at num, leaving entry at the first record not walked,
// which both steps after the loop use.
int EqueueInternal::GetTriggeredEvents(OrbisKernelEvent* out, int num, bool* more) {
    int count = 0;
    bool oneshot_delivered = false;
    EqueueEvent* const first = events.data();
    EqueueEvent* const last = first + events.size();
    EqueueEvent* entry = first;
    for (; entry != last && count < num; ++entry) {
        if (!entry->triggered) {
            continue;
        }
        out[count++] = entry->event;
        // Copied before the reset, because the one-shot test below must see the flags as
        // delivered.
        const u16 flags = entry->event.flags;
        if (flags & kEvClear) {
            entry->triggered = false;
            entry->event.fflags = 0;
            entry->event.data = 0;
            // The mask has to keep kEvOneshot, since the erase below tests the stored flags.
            entry->event.flags = flags & kEvClearKeptFlags;
        }
        if (flags & kEvOneshot) {
            // Marks it for the erase below: the only triggered one-shot entries
            // among those walked are the ones just delivered.
            entry->triggered = true;
            oneshot_delivered = true;
        }
    }
    // Looks only past the walked part: an entry without kEvClear is still triggered there, but was
    // just delivered.
    if (more != nullptr) {
        *more = std::any_of(entry, last, [](const EqueueEvent& e) { return e.triggered; });
    }
    if (oneshot_delivered) {
        // Limited to the walked part, so with num 1 and two triggered one-shots the second
        // survives for the next call.
        const auto walked = events.begin() + (entry - first);
        events.erase(std::remove_if(events.begin(), walked,
                                    [](const EqueueEvent& e) {
                                        return (e.event.flags & kEvOneshot) && e.triggered;
                                    }),
                     walked);
    }
    return count;
}

int EqueueInternal::CountTriggered() const {
    return static_cast<int>(std::count_if(events.begin(), events.end(),
                                          [](const EqueueEvent& e) { return e.triggered; }));
}

EqueueInternal::WaitLimit EqueueInternal::WaitLimit::After(const u32* timeout_us) {
    WaitLimit limit;
    if (timeout_us != nullptr) {
        limit.forever = false;
        limit.poll = *timeout_us == 0;
        // Fixed once per wait, so wake-ups and retries do not extend the timeout.
        limit.deadline = EqueueClock::now() + std::chrono::microseconds{*timeout_us};
    }
    return limit;
}

bool EqueueInternal::WaitLimit::Passed() const {
    return poll || (!forever && EqueueClock::now() >= deadline);
}

int EqueueInternal::WaitForEvents(OrbisKernelEvent* out, int num, const u32* timeout_us) {
    if (num <= 0) {
        return 0;
    }
    const WaitLimit limit = WaitLimit::After(timeout_us);
    for (;;) {
        const Pending pending = WaitForPending(limit);
        // Covers both an expired limit (0) and kQueueClosed, which is negative.
        if (pending.count <= 0) {
            return pending.count;
        }
        const int count = TakeTriggered(out, num, pending.small_timers, nullptr);
        // A count of 0 means another waiter took the events first, so the wait goes on unless its
        // limit has passed.
        if (count != 0 || limit.Passed()) {
            return count;
        }
    }
}

EqueueInternal::Pending EqueueInternal::WaitForPending(const WaitLimit& limit) {
    std::unique_lock lock{mutex};
    if (closed) {
        return {kQueueClosed};
    }
    // A poll looks at the registered events only.
    if (limit.poll) {
        return {CountTriggered()};
    }
    if (!small_timers.empty()) {
        // WaitForSmallTimers locks this same non-recursive mutex itself, so it must be released
        // first.
        lock.unlock();
        return WaitForSmallTimers(limit);
    }
    for (;;) {
        if (const int count = CountTriggered(); count > 0) {
            return {count};
        }
        bool timed_out = false;
        if (limit.forever) {
            cv.wait(lock);
        } else {
            timed_out = cv.wait_until(lock, limit.deadline) == std::cv_status::timeout;
        }
        // Tested before counting, because Close empties the events and a count would look like a
        // timeout.
        if (closed) {
            return {kQueueClosed};
        }
        if (timed_out || limit.Passed()) {
            // Counted once more, so an event triggered right at the deadline is still reported.
            return {CountTriggered()};
        }
    }
}

int EqueueInternal::TakeTriggered(OrbisKernelEvent* out, int num, bool from_small_timers, bool* more) {
    std::scoped_lock lock{mutex};
    // The queue may have been closed since WaitForPending let go of the mutex.
    if (closed) {
        return kQueueClosed;
    }
    return from_small_timers ? TakeSmallTimers(out, num, more) : GetTriggeredEvents(out, num, more);
}

std::size_t EqueueInternal::DeliverableBound() const {
    std::scoped_lock lock{mutex};
    return events.size() + small_timers.size();
}

void EqueueInternal::CountWait(u64 wait_ns, int delivered) {
    std::scoped_lock lock{mutex};
    tally.waits += 1;
    tally.wait_ns += wait_ns;
    // A closed queue reports -1, which would wrap to a huge unsigned number without the clamp.
    tally.events += static_cast<u64>(std::max(delivered, 0));
}

EqueueInternal::WaitTally EqueueInternal::TakeWaitTally() {
    std::scoped_lock lock{mutex};
    // Read and reset under one lock, so no wait is lost or counted twice.
    return std::exchange(tally, WaitTally{});
}

namespace {
bool Expired(const EqueueInternal::SmallTimer& timer, EqueueClock::time_point now) {
    return std::chrono::nanoseconds{now - timer.time_added}.count() >= timer.interval;
}
} // namespace

// Delivery erases the timer, so each fires once. The whole walk uses one clock reading, and the
// map gives no order by expiry.
int EqueueInternal::TakeSmallTimers(OrbisKernelEvent* out, int num, bool* more) {
    const auto now = EqueueClock::now();
    int count = 0;
    auto it = small_timers.begin();
    while (it != small_timers.end() && count < num) {
        if (Expired(it->second, now)) {
            out[count++] = it->second.event;
            it = small_timers.erase(it);
        } else {
            ++it;
        }
    }
    if (more != nullptr) {
        *more = std::any_of(it, small_timers.end(), [&](const auto& entry) { return Expired(entry.second, now); });
    }
    return count;
}

// Polls instead of sleeping; the mutex is held only for each check, so other threads can add
// timers or close the queue between rounds.
EqueueInternal::Pending EqueueInternal::WaitForSmallTimers(const WaitLimit& limit) {
    for (;;) {
        const auto now = EqueueClock::now();
        {
            std::scoped_lock lock{mutex};
            if (closed) {
                return {kQueueClosed};
            }
            const auto expired = std::count_if(small_timers.begin(), small_timers.end(),
                                               [&](const auto& entry) { return Expired(entry.second, now); });
            if (expired > 0) {
                return {static_cast<int>(expired), true};
            }
        }
        VideoCore::g_perf_stats.small_timer_yields.fetch_add(1, std::memory_order_relaxed);
        sched_yield();
        // Uses the reading taken before the count, so a wait gives up only after testing the
        // timers at or past its deadline.
        if (!limit.forever && now >= limit.deadline) {
            return {0, true};
        }
    }
}

bool EqueueInternal::AddSmallTimer(const SmallTimer& timer) {
    std::scoped_lock lock{mutex};
    if (closed) {
        return false;
    }
    small_timers.insert_or_assign(timer.event.ident, timer);
    return true;
}

bool EqueueInternal::RemoveSmallTimer(u64 ident) {
    std::scoped_lock lock{mutex};
    return small_timers.erase(ident) != 0;
}

bool EqueueInternal::HasSmallTimers() const {
    std::scoped_lock lock{mutex};
    return !small_timers.empty();
}

void EqueueInternal::Close() {
    std::vector<EqueueEvent> dropped;
    {
        std::scoped_lock lock{mutex};
        closed = true;
        small_timers.clear();
        dropped.swap(events);
    }
    // Every waiter has to leave, unlike after a trigger, which wakes just one.
    cv.notify_all();
    // Destroyed outside the mutex: each destruction cancels a pending timer.
}

bool EqueueInternal::IsClosed() const {
    std::scoped_lock lock{mutex};
    return closed;
}

std::size_t EqueueInternal::EventCount() const {
    std::scoped_lock lock{mutex};
    return events.size();
}

} // namespace Libraries::Kernel
