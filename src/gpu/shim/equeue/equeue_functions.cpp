// The sceKernel* event-queue functions: queues, user events, timers and the
// event getters.
#include "gpu/shim/equeue/equeue_functions.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>

#include "gpu/shim/equeue/equeue_table.h"
#include "gpu/shim/equeue/game_delivery.h"
#include "gpu/shim/log.h"
#include "runtime/memory/guest_access.h"

namespace Libraries::Kernel {
namespace {

using dovo4::runtime::kEBADF;
using dovo4::runtime::kEFAULT;
using dovo4::runtime::kEINVAL;
using dovo4::runtime::kENAMETOOLONG;
using dovo4::runtime::kENOENT;
using dovo4::runtime::kENOMEM;
using dovo4::runtime::kernel_error;
using dovo4::runtime::kETIMEDOUT;

// The longest name accepted, terminator not counted: 32 bytes pass, 33 fail.
constexpr std::size_t kMaxQueueName = 32;
// HR timers up to this many nanoseconds are small timers.
constexpr s64 kSmallTimerLimitNs = 1'199'999;
// floor(2^64 / 10^9): nanoseconds to a bintime fraction.
constexpr u64 kBintimeFractionPerNs = 18'446'744'073;

// Registers an event described by plain fields alone. An unknown handle answers EBADF, and a
// refusal by the queue answers ENOMEM.
s32 AddSimpleEvent(SceKernelEqueue handle, u64 ident, s16 filter, u16 flags, s64 data,
                   void* udata) {
    // This reference points into the thread's lookup memo, so no second lookup may run on this
    // thread while the queue is in use.
    const auto& queue = LookupEqueue(handle);
    if (!queue) {
        return kernel_error(kEBADF);
    }
    EqueueEvent entry;
    entry.event = {.ident = ident, .filter = filter, .flags = flags, .fflags = 0, .data = data,
                   .udata = reinterpret_cast<u64>(udata)};
    return queue->AddEvent(entry) ? 0 : kernel_error(kENOMEM);
}

// The ident and filter together name the entry, so a user event and a timer with the same id are
// removed separately; no match answers ENOENT.
s32 RemoveSimpleEvent(SceKernelEqueue handle, u64 ident, s16 filter) {
    const auto& queue = LookupEqueue(handle);
    if (!queue) {
        return kernel_error(kEBADF);
    }
    return queue->RemoveEvent(ident, filter) ? 0 : kernel_error(kENOENT);
}

// Sign-extends the id, so -1 becomes 0xFFFFFFFFFFFFFFFF. Adding, triggering and deleting must all
// convert this way, or they would not find each other's entries.
u64 Ident(int id) {
    return static_cast<u64>(static_cast<s64>(id));
}

} // namespace

s32 sceKernelCreateEqueue(SceKernelEqueue* out, const char* name) {
    if (out == nullptr) {
        LOG_ERROR(Lib_Kernel, "Event queue is null!");
        return kernel_error(kEINVAL);
    }
    if (name == nullptr) {
        LOG_ERROR(Lib_Kernel, "Event queue name is null!");
        return kernel_error(kEINVAL);
    }
    // 34 bytes hold a name one byte over the limit and its terminator, so a length of 33 can be
    // told from an accepted 32.
    char text[kMaxQueueName + 2];
    const long length = runtime_guest_read_string(name, text, sizeof text);
    // Both addresses are checked before a queue exists, so a bad one uses up no handle. This test
    // also comes before the length test: a bad output address with an overlong name answers
    // EFAULT.
    if (length == -EFAULT || runtime_guest_prepare_destination(out, sizeof *out) != 0) {
        return kernel_error(kEFAULT);
    }
    // Every negative length other than -EFAULT is answered as a name that is too long.
    if (length < 0 || static_cast<std::size_t>(length) > kMaxQueueName) {
        LOG_ERROR(Lib_Kernel, "Event queue name exceeds 32 bytes!");
        return kernel_error(kENAMETOOLONG);
    }
    const std::string queue_name{text, static_cast<std::size_t>(length)};
    LOG_INFO(Lib_Kernel, "name = {}", queue_name);
    const SceKernelEqueue handle = CreateEqueue(queue_name)->Handle();
    // The output may have become unwritable since the check above. The game then never learns the
    // handle, so the queue is taken back out of the table.
    if (!dovo4::runtime::guest_store(out, handle)) {
        DeleteEqueue(handle);
        return kernel_error(kEFAULT);
    }
    return 0;
}

s32 sceKernelDeleteEqueue(SceKernelEqueue handle) {
    return DeleteEqueue(handle) ? 0 : kernel_error(kEBADF);
}

s32 sceKernelWaitEqueue(SceKernelEqueue handle, OrbisKernelEvent* out, int num, int* count,
                        const u32* timeout) {
    const auto& queue = LookupEqueue(handle);
    if (!queue) {
        return kernel_error(kEBADF);
    }
    if (out == nullptr) {
        return kernel_error(kEFAULT);
    }
    // A null count is optional output and succeeds; false means that a store was tried and failed,
    // which every caller below turns into EFAULT.
    const auto tell_count = [count](int value) {
        return count == nullptr || dovo4::runtime::guest_store(count, value);
    };
    // The count is still set to 0 here, and failing to store it outranks EINVAL.
    if (num <= 0) {
        return tell_count(0) ? kernel_error(kEINVAL) : kernel_error(kEFAULT);
    }
    // The timeout is copied to host memory once, so the game changing it during the wait has no
    // effect. The value stays 0 when timeout is null, but null is then passed on instead of it.
    u32 wait_us = 0;
    if (timeout != nullptr && !dovo4::runtime::guest_load(timeout, wait_us)) {
        return kernel_error(kEFAULT);
    }
    // A count that cannot be stored from the start fails the call before
    // any event is taken for it.
    if (count != nullptr && runtime_guest_prepare_variable(count, sizeof *count) != 0) {
        return kernel_error(kEFAULT);
    }
    // The last argument has this wait counted in the queue's tally, which DeleteEqueue later
    // reports.
    const int delivered = DeliverToGame(*queue, out, num, timeout != nullptr ? &wait_us : nullptr, true);
    // The queue was deleted while this thread waited, so the answer matches that for an unknown
    // handle.
    if (delivered == EqueueInternal::kQueueClosed) {
        return tell_count(0) ? kernel_error(kEBADF) : kernel_error(kEFAULT);
    }
    // After a delivery fault the count is left unwritten. If only the count store fails, the
    // events are already in the game's array, yet the call still answers EFAULT.
    if (delivered == kDeliveryFault || !tell_count(delivered)) {
        return kernel_error(kEFAULT);
    }
    // No events means that the limit passed, so a poll (timeout 0) that finds nothing also answers
    // ETIMEDOUT.
    return delivered == 0 ? kernel_error(kETIMEDOUT) : 0;
}

s32 sceKernelAddUserEvent(SceKernelEqueue handle, int id) {
    return AddSimpleEvent(handle, Ident(id), OrbisKernelEvent::User, kEvAdd, 0, nullptr);
}

// Differs from sceKernelAddUserEvent only by EV_CLEAR, the kqueue flag that resets an event's
// state once it has been retrieved.
s32 sceKernelAddUserEventEdge(SceKernelEqueue handle, int id) {
    return AddSimpleEvent(handle, Ident(id), OrbisKernelEvent::User, kEvAdd | kEvClear, 0,
                          nullptr);
}

s32 sceKernelTriggerUserEvent(SceKernelEqueue handle, int id, void* udata) {
    const auto& queue = LookupEqueue(handle);
    if (!queue) {
        return kernel_error(kEBADF);
    }
    return queue->TriggerEvent(Ident(id), OrbisKernelEvent::User, udata) ? 0
                                                                         : kernel_error(kENOENT);
}

s32 sceKernelDeleteUserEvent(SceKernelEqueue handle, int id) {
    return RemoveSimpleEvent(handle, Ident(id), OrbisKernelEvent::User);
}

s32 sceKernelAddTimerEvent(SceKernelEqueue handle, int id, u32 period_us, void* udata) {
    // The division drops the remainder: 2500 becomes 2, and a period under 1000 becomes 0.
    return AddSimpleEvent(handle, Ident(id), OrbisKernelEvent::Timer, kEvAdd, period_us / 1000,
                          udata);
}

s32 sceKernelDeleteTimerEvent(SceKernelEqueue handle, int id) {
    return RemoveSimpleEvent(handle, Ident(id), OrbisKernelEvent::Timer);
}

s32 sceKernelAddHRTimerEvent(SceKernelEqueue handle, int id, const OrbisKernelTimespec* duration,
                             void* udata) {
    const auto& queue = LookupEqueue(handle);
    if (!queue) {
        return kernel_error(kEBADF);
    }
    if (duration == nullptr) {
        return kernel_error(kEINVAL);
    }
    OrbisKernelTimespec wanted;
    if (!dovo4::runtime::guest_load(duration, wanted)) {
        return kernel_error(kEFAULT);
    }
    // The total only chooses between the two timer kinds, so on overflow it is clamped towards the
    // sign of the seconds. 10^10 seconds would need 10^19 ns, beyond the s64 range, and becomes
    // the maximum, which selects the ordinary timer path.
    s64 total = 0;
    if (__builtin_mul_overflow(wanted.seconds, s64{1'000'000'000}, &total) ||
        __builtin_add_overflow(total, wanted.nanoseconds, &total)) {
        total = wanted.seconds < 0 ? std::numeric_limits<s64>::min()
                                   : std::numeric_limits<s64>::max();
    }
    // The fraction counts units of 2^-64 second: 500,000,000 ns times the factor is
    // 9,223,372,036,500,000,000, just under 2^63, or half a second.
    const Bintime bintime{wanted.seconds,
                          static_cast<u64>(wanted.nanoseconds) * kBintimeFractionPerNs};
    EqueueEvent entry;
    // The data field carries the address of the local bintime, which exists only until this
    // function returns, so it may be read only during the AddEvent call.
    entry.event = {.ident = Ident(id), .filter = OrbisKernelEvent::HrTimer,
                   .flags = kEvAdd | kEvOneshot, .fflags = 0,
                   .data = reinterpret_cast<s64>(&bintime), .udata = reinterpret_cast<u64>(udata)};
    // 1 ms takes this path and exactly 1.2 ms does not. Zero and negative totals come here too.
    if (total <= kSmallTimerLimitNs) {
        // Delivered as one expiry, like the io_context path.
        EqueueInternal::SmallTimer small{entry.event, EqueueClock::now(),
                                         BintimeToNanoseconds(bintime)};
        // Overwrites the address of the local bintime, which must not be kept in a stored timer.
        small.event.data = 1;
        return queue->AddSmallTimer(small) ? 0 : kernel_error(kENOMEM);
    }
    return queue->AddEvent(entry) ? 0 : kernel_error(kENOMEM);
}

s32 sceKernelDeleteHRTimerEvent(SceKernelEqueue handle, int id) {
    const auto& queue = LookupEqueue(handle);
    if (!queue) {
        return kernel_error(kEBADF);
    }
    // The id alone does not tell which path the timer took when it was added, so both places are
    // tried. The second is searched only if no small timer matched.
    if (queue->RemoveSmallTimer(Ident(id)) ||
        queue->RemoveEvent(Ident(id), OrbisKernelEvent::HrTimer)) {
        return 0;
    }
    return kernel_error(kENOENT);
}

// The getters read the game's record through the checked reader; a record
// that cannot be read reads as zeros, like a null one.
namespace {
// On failure a fresh zero record is returned, not the local copy, so nothing depends on what a
// failed load leaves there.
OrbisKernelEvent ReadEvent(const OrbisKernelEvent* event) {
    OrbisKernelEvent copy{};
    if (event == nullptr || !dovo4::runtime::guest_load(event, copy)) {
        return OrbisKernelEvent{};
    }
    return copy;
}
} // namespace

u64 sceKernelGetEventId(const OrbisKernelEvent* event) {
    return ReadEvent(event).ident;
}

int sceKernelGetEventFilter(const OrbisKernelEvent* event) {
    // Widening to int keeps the sign, so a user event reads as -11.
    return ReadEvent(event).filter;
}

s64 sceKernelGetEventData(const OrbisKernelEvent* event) {
    return ReadEvent(event).data;
}

u64 sceKernelGetEventUserData(const OrbisKernelEvent* event) {
    return ReadEvent(event).udata;
}

} // namespace Libraries::Kernel
