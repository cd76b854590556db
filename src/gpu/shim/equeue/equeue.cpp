#include "gpu/shim/equeue/equeue.h"

#include <algorithm>
#include <limits>
#include <sched.h>
#include <utility>

#include "gpu/shim/assert.h"
#include "gpu/shim/equeue/equeue_timer.h"
#include "gpu/shim/front/perf_stats.h"
#include "gpu/shim/kernel/kernel_functions.h"

namespace Libraries::Kernel {
namespace {

constexpr s64 kNsPerSecond = 1'000'000'000;
constexpr s64 kNsPerMillisecond = 1'000'000;

s64 SaturatingMul(s64 value, s64 factor) {
    s64 result = 0;
    if (__builtin_mul_overflow(value, factor, &result)) {
        return value < 0 ? std::numeric_limits<s64>::min() : std::numeric_limits<s64>::max();
    }
    return result;
}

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
    const u64 counter = std::min<u64>(((static_cast<u64>(stored) >> 12) & 0xF) + 1, 15);
    const u64 tsc = sceKernelReadTsc() & 0xFFF;
    return static_cast<s64>(tsc | (counter << 12) | (given & ~u64{0xFFFF}));
}

// Whether a trigger carries flip data for this video-out event.
bool IsVideoOutFlipData(u64 ident, u64 given) {
    return given != 0 && (given & 0xFF) == ident && ident != 0xFE;
}

} // namespace

EqueueEvent::EqueueEvent() = default;
EqueueEvent::EqueueEvent(EqueueEvent&&) noexcept = default;
EqueueEvent& EqueueEvent::operator=(EqueueEvent&&) noexcept = default;
EqueueEvent::~EqueueEvent() = default;

s64 BintimeToNanoseconds(const Bintime& time) {
    const s64 fraction_ns = static_cast<s64>(((time.fraction >> 32) * u64{kNsPerSecond}) >> 32);
    return SaturatingAdd(SaturatingMul(time.seconds, kNsPerSecond), fraction_ns);
}

EqueueInternal::EqueueInternal(s64 handle_, std::string name_)
    : handle{handle_}, name{std::move(name_)} {}

EqueueInternal::~EqueueInternal() = default;

std::vector<EqueueEvent>::iterator EqueueInternal::Find(u64 ident, s16 filter) {
    return std::find_if(events.begin(), events.end(), [&](const EqueueEvent& entry) {
        return entry.event.ident == ident && entry.event.filter == filter;
    });
}

bool EqueueInternal::AddEvent(EqueueEvent& entry) {
    const s16 filter = entry.event.filter;
    const u64 ident = entry.event.ident;
    {
        std::scoped_lock lock{mutex};
        if (closed) {
            return false;
        }
        entry.time_added = EqueueClock::now();
        if (filter == OrbisKernelEvent::HrTimer && entry.event.data != 0) {
            entry.timer_interval =
                BintimeToNanoseconds(*reinterpret_cast<const Bintime*>(entry.event.data));
        } else if (filter == OrbisKernelEvent::Timer) {
            entry.timer_interval = SaturatingMul(entry.event.data, kNsPerMillisecond);
        }
        entry.timer_interval = std::max<s64>(entry.timer_interval, 0);

        if (const auto existing = Find(ident, filter); existing != events.end()) {
            // A running timer keeps its expiry; the new interval applies from
            // its next period on.
            existing->timer_interval = entry.timer_interval;
            existing->event.udata = entry.event.udata;
            return true;
        }
        entry.event.data = 0;
        entry.event.flags &= static_cast<u16>(~kEvAdd);
        if (filter != OrbisKernelEvent::User) {
            entry.event.flags |= kEvClear;
        }
        events.push_back(std::move(entry));
    }
    if (filter == OrbisKernelEvent::HrTimer) {
        return ScheduleEvent(ident, filter, HrTimerCallback);
    }
    if (filter == OrbisKernelEvent::Timer) {
        return ScheduleEvent(ident, filter, TimerCallback);
    }
    return true;
}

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
                entry.event.udata = given;
                break;
            case OrbisKernelEvent::VideoOut:
                if (IsVideoOutFlipData(ident, given)) {
                    entry.event.data = PackVideoOutData(entry.event.data, given);
                }
                break;
            case OrbisKernelEvent::Timer:
            case OrbisKernelEvent::HrTimer:
                entry.event.data += 1;
                break;
            default:
                entry.event.data = static_cast<s64>(given);
                break;
            }
        }
    }
    cv.notify_one();
    return matched;
}

int EqueueInternal::GetTriggeredEvents(OrbisKernelEvent* out, int num) {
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
        const u16 flags = entry->event.flags;
        if (flags & kEvClear) {
            entry->triggered = false;
            entry->event.fflags = 0;
            entry->event.data = 0;
            entry->event.flags = flags & kEvClearKeptFlags;
        }
        if (flags & kEvOneshot) {
            // Marks it for the erase below: the only triggered one-shot entries
            // among those walked are the ones just delivered.
            entry->triggered = true;
            oneshot_delivered = true;
        }
    }
    if (oneshot_delivered) {
        const auto walked = events.begin() + (entry - first);
        events.erase(std::remove_if(events.begin(), walked,
                                    [](const EqueueEvent& e) {
                                        return (e.event.flags & kEvOneshot) && e.triggered;
                                    }),
                     walked);
    }
    return count;
}

int EqueueInternal::WaitForEvents(OrbisKernelEvent* out, int num, const u32* timeout_us) {
    std::unique_lock lock{mutex};
    if (closed) {
        return kQueueClosed;
    }
    if (timeout_us != nullptr && *timeout_us == 0) {
        return GetTriggeredEvents(out, num);
    }
    if (!small_timers.empty()) {
        lock.unlock();
        return WaitForSmallTimer(out, num, timeout_us);
    }
    if (timeout_us == nullptr) {
        for (;;) {
            if (const int count = GetTriggeredEvents(out, num); count > 0) {
                return count;
            }
            cv.wait(lock);
            if (closed) {
                return kQueueClosed;
            }
        }
    }
    const auto deadline = EqueueClock::now() + std::chrono::microseconds{*timeout_us};
    for (;;) {
        if (const int count = GetTriggeredEvents(out, num); count > 0) {
            return count;
        }
        const bool timed_out = cv.wait_until(lock, deadline) == std::cv_status::timeout;
        if (closed) {
            return kQueueClosed;
        }
        if (timed_out || EqueueClock::now() >= deadline) {
            return GetTriggeredEvents(out, num);
        }
    }
}

int EqueueInternal::CountedWaitForEvents(OrbisKernelEvent* out, int num, const u32* timeout_us) {
    if (timeout_us != nullptr && *timeout_us == 0) {
        // The poll counts under the lock it holds anyway, without the clock.
        std::scoped_lock lock{mutex};
        if (closed) {
            return kQueueClosed;
        }
        const int count = GetTriggeredEvents(out, num);
        tally.waits += 1;
        tally.events += static_cast<u64>(count);
        return count;
    }
    const auto start = EqueueClock::now();
    const int count = WaitForEvents(out, num, timeout_us);
    const auto elapsed = std::chrono::nanoseconds{EqueueClock::now() - start};
    if (count != kQueueClosed) {
        std::scoped_lock lock{mutex};
        tally.waits += 1;
        tally.wait_ns += static_cast<u64>(elapsed.count());
        tally.events += static_cast<u64>(count);
    }
    return count;
}

EqueueInternal::WaitTally EqueueInternal::TakeWaitTally() {
    std::scoped_lock lock{mutex};
    return std::exchange(tally, WaitTally{});
}

int EqueueInternal::WaitForSmallTimer(OrbisKernelEvent* out, int num, const u32* timeout_us) {
    ASSERT_MSG(num >= 1, "small-timer wait for {} events", num);
    const auto start = EqueueClock::now();
    const bool has_deadline = timeout_us != nullptr && *timeout_us != 0;
    const auto deadline =
        has_deadline ? start + std::chrono::microseconds{*timeout_us} : EqueueClock::time_point::max();
    for (;;) {
        const auto now = EqueueClock::now();
        int count = 0;
        {
            std::scoped_lock lock{mutex};
            if (closed) {
                return kQueueClosed;
            }
            for (auto it = small_timers.begin(); it != small_timers.end() && count < num;) {
                const s64 elapsed = std::chrono::nanoseconds{now - it->second.time_added}.count();
                if (elapsed >= it->second.interval) {
                    out[count++] = it->second.event;
                    it = small_timers.erase(it);
                } else {
                    ++it;
                }
            }
        }
        if (count > 0) {
            return count;
        }
        VideoCore::g_perf_stats.small_timer_yields.fetch_add(1, std::memory_order_relaxed);
        sched_yield();
        if (now >= deadline) {
            return 0;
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
