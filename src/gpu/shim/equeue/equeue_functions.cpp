// The sceKernel* event-queue functions: queues, user events, timers and the
// event getters.
#include "gpu/shim/equeue/equeue_functions.h"

#include <chrono>
#include <cstring>
#include <limits>

#include "gpu/shim/equeue/equeue_table.h"
#include "gpu/shim/log.h"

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

constexpr std::size_t kMaxQueueName = 32;
// HR timers up to this many nanoseconds are small timers.
constexpr s64 kSmallTimerLimitNs = 1'199'999;
// floor(2^64 / 10^9): nanoseconds to a bintime fraction.
constexpr u64 kBintimeFractionPerNs = 18'446'744'073;

s32 AddSimpleEvent(SceKernelEqueue handle, u64 ident, s16 filter, u16 flags, s64 data,
                   void* udata) {
    const auto& queue = LookupEqueue(handle);
    if (!queue) {
        return kernel_error(kEBADF);
    }
    EqueueEvent entry;
    entry.event = {.ident = ident, .filter = filter, .flags = flags, .fflags = 0, .data = data,
                   .udata = reinterpret_cast<u64>(udata)};
    return queue->AddEvent(entry) ? 0 : kernel_error(kENOMEM);
}

s32 RemoveSimpleEvent(SceKernelEqueue handle, u64 ident, s16 filter) {
    const auto& queue = LookupEqueue(handle);
    if (!queue) {
        return kernel_error(kEBADF);
    }
    return queue->RemoveEvent(ident, filter) ? 0 : kernel_error(kENOENT);
}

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
    const std::size_t length = strnlen(name, kMaxQueueName + 1);
    if (length > kMaxQueueName) {
        LOG_ERROR(Lib_Kernel, "Event queue name exceeds 32 bytes!");
        return kernel_error(kENAMETOOLONG);
    }
    const std::string queue_name{name, length};
    LOG_INFO(Lib_Kernel, "name = {}", queue_name);
    *out = CreateEqueue(queue_name)->Handle();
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
    if (num <= 0) {
        if (count != nullptr) {
            *count = 0;
        }
        return kernel_error(kEINVAL);
    }
    const int delivered = queue->CountedWaitForEvents(out, num, timeout);
    if (delivered == EqueueInternal::kQueueClosed) {
        if (count != nullptr) {
            *count = 0;
        }
        return kernel_error(kEBADF);
    }
    if (count != nullptr) {
        *count = delivered;
    }
    return delivered == 0 ? kernel_error(kETIMEDOUT) : 0;
}

s32 sceKernelAddUserEvent(SceKernelEqueue handle, int id) {
    return AddSimpleEvent(handle, Ident(id), OrbisKernelEvent::User, kEvAdd, 0, nullptr);
}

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
    s64 total = 0;
    if (__builtin_mul_overflow(duration->seconds, s64{1'000'000'000}, &total) ||
        __builtin_add_overflow(total, duration->nanoseconds, &total)) {
        total = duration->seconds < 0 ? std::numeric_limits<s64>::min()
                                      : std::numeric_limits<s64>::max();
    }
    const Bintime bintime{duration->seconds,
                          static_cast<u64>(duration->nanoseconds) * kBintimeFractionPerNs};
    EqueueEvent entry;
    entry.event = {.ident = Ident(id), .filter = OrbisKernelEvent::HrTimer,
                   .flags = kEvAdd | kEvOneshot, .fflags = 0,
                   .data = reinterpret_cast<s64>(&bintime), .udata = reinterpret_cast<u64>(udata)};
    if (total <= kSmallTimerLimitNs) {
        // Delivered as one expiry, like the io_context path.
        EqueueInternal::SmallTimer small{entry.event, EqueueClock::now(),
                                         BintimeToNanoseconds(bintime)};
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
    if (queue->RemoveSmallTimer(Ident(id)) ||
        queue->RemoveEvent(Ident(id), OrbisKernelEvent::HrTimer)) {
        return 0;
    }
    return kernel_error(kENOENT);
}

u64 sceKernelGetEventId(const OrbisKernelEvent* event) {
    return event != nullptr ? event->ident : 0;
}

int sceKernelGetEventFilter(const OrbisKernelEvent* event) {
    return event != nullptr ? event->filter : 0;
}

s64 sceKernelGetEventData(const OrbisKernelEvent* event) {
    return event != nullptr ? event->data : 0;
}

u64 sceKernelGetEventUserData(const OrbisKernelEvent* event) {
    return event != nullptr ? event->udata : 0;
}

} // namespace Libraries::Kernel
