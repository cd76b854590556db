// Host objects behind guest mutexes and condition variables: creation, lazy
// creation of statically initialised ones, error translation and the report.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <new>

#include "runtime/kernel/host_errors.h"
#include "runtime/kernel/kernel_errors.h"
#include "runtime/kernel/mutex_state.h"
#include "runtime/memory/guest_access.h"
#include "runtime/memory/guest_variable.h"
#include "runtime/registry/runtime_stop.h"

namespace dovo4::runtime {
namespace {

struct HostError {
    int host;
    int32_t freebsd;
};
constexpr HostError kHostErrors[] = {
#define KS_HOST_ERROR(host, freebsd) {host, freebsd},
#include "runtime/kernel/host_error_table.def"
#undef KS_HOST_ERROR
};

// Serialises the creation of statically initialised objects.
std::mutex static_init;

int host_kind(int32_t type) {
    switch (type) {
    case 3: return PTHREAD_MUTEX_NORMAL;
    case 4: return PTHREAD_MUTEX_ERRORCHECK;
    default: return PTHREAD_MUTEX_RECURSIVE;  // 1 and 2
    }
}

}  // namespace

std::optional<int32_t> kernel_code_for(int host_error) {
    if (host_error == 0) return 0;
    for (const HostError& e : kHostErrors)
        if (e.host == host_error) return kernel_error(e.freebsd);
    return std::nullopt;
}

int32_t orbis_error(int host_error) {
    if (std::optional<int32_t> code = kernel_code_for(host_error)) return *code;
    runtime_stop_with(21, "STOP: unmapped host pthread error %d\n", host_error);
}

MutexCounters& mutex_counters() {
    static MutexCounters counters;
    return counters;
}

int32_t check_variable(uint64_t* variable) {
    if (!variable) return kErrInval;
    return runtime_guest_prepare_variable(variable, sizeof *variable) == 0 ? 0 : kErrFault;
}

int32_t create_mutex(int32_t type, MutexObject** out) {
    auto* object = new (std::nothrow) MutexObject;
    if (!object) return kErrNomem;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, host_kind(type));
    const int error = pthread_mutex_init(&object->host, &attr);
    pthread_mutexattr_destroy(&attr);
    if (error != 0) {
        delete object;
        return orbis_error(error);
    }
    mutex_counters().created.fetch_add(1, std::memory_order_relaxed);
    *out = object;
    return 0;
}

void destroy_mutex(MutexObject* object) {
    pthread_mutex_destroy(&object->host);
    delete object;
}

void destroy_cond(CondObject* object) {
    pthread_cond_destroy(&object->host);
    delete object;
}

int32_t ensure_mutex(MutexVariable* mutex, MutexObject** out) {
    if (const int32_t error = check_variable(mutex); error != 0) return error;
    uint64_t value = handle(mutex).load(std::memory_order_acquire);
    if (value == kDestroyedMutex) return kErrInval;
    if (is_static(value)) {
        std::lock_guard lock(static_init);
        value = handle(mutex).load(std::memory_order_acquire);
        if (value == kDestroyedMutex) return kErrInval;
        if (is_static(value)) {
            MutexObject* object = nullptr;
            if (int32_t error = create_mutex(kStaticMutexType, &object); error != 0) return error;
            value = reinterpret_cast<uint64_t>(object);
            if (!guest_atomic_store(mutex, value)) {
                destroy_mutex(object);
                return kErrFault;
            }
        }
    }
    *out = reinterpret_cast<MutexObject*>(value);
    return 0;
}

int32_t create_cond(CondObject** out) {
    auto* object = new (std::nothrow) CondObject;
    if (!object) return kErrNomem;
    if (const int error = pthread_cond_init(&object->host, nullptr); error != 0) {
        delete object;
        return orbis_error(error);
    }
    mutex_counters().conds.fetch_add(1, std::memory_order_relaxed);
    *out = object;
    return 0;
}

int32_t ensure_cond(CondVariable* cond, CondObject** out) {
    if (const int32_t error = check_variable(cond); error != 0) return error;
    uint64_t value = handle(cond).load(std::memory_order_acquire);
    if (is_static(value)) {
        std::lock_guard lock(static_init);
        value = handle(cond).load(std::memory_order_acquire);
        if (is_static(value)) {
            CondObject* object = nullptr;
            if (int32_t error = create_cond(&object); error != 0) return error;
            value = reinterpret_cast<uint64_t>(object);
            if (!guest_atomic_store(cond, value)) {
                destroy_cond(object);
                return kErrFault;
            }
        }
    }
    *out = reinterpret_cast<CondObject*>(value);
    return 0;
}

bool deadline_after(uint32_t microseconds, timespec* deadline) {
    if (clock_gettime(CLOCK_REALTIME, deadline) != 0) return false;
    deadline->tv_sec += microseconds / 1000000;
    deadline->tv_nsec += static_cast<long>(microseconds % 1000000) * 1000;
    if (deadline->tv_nsec >= 1000000000) {
        deadline->tv_sec += 1;
        deadline->tv_nsec -= 1000000000;
    }
    return true;
}

}  // namespace dovo4::runtime

void runtime_mutex_report() {
    const dovo4::runtime::MutexCounters& c = dovo4::runtime::mutex_counters();
    std::printf("Runtime: mutexes created=%zu, locks=%zu, unlocks=%zu\n",
                static_cast<size_t>(c.created.load()), static_cast<size_t>(c.locks.load()),
                static_cast<size_t>(c.unlocks.load()));
    std::printf("Runtime: condition variables created=%zu, waits=%zu, wakeups=%zu\n",
                static_cast<size_t>(c.conds.load()), static_cast<size_t>(c.waits.load()),
                static_cast<size_t>(c.wakeups.load()));
}
