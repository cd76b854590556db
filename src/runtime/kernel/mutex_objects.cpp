// Host objects behind guest mutexes and condition variables: creation, lazy
// creation of statically initialised ones, error translation and the report.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <new>
#include <type_traits>
#include <unordered_map>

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

// Every mutex and condition object the runtime made and has not destroyed.
// A variable the game keeps read-only is taken at its word only when it
// names one of them: the host never follows a value it did not hand out
// from memory nobody can have written it to (code, a read-only copy).
std::mutex live_lock;
std::unordered_map<uint64_t, ObjectKind> live_objects;

void note_made(const void* object, ObjectKind kind) {
    std::lock_guard lock(live_lock);
    live_objects[reinterpret_cast<uint64_t>(object)] = kind;
}

bool made_here(uint64_t value, ObjectKind kind) {
    std::lock_guard lock(live_lock);
    const auto found = live_objects.find(value);
    return found != live_objects.end() && found->second == kind;
}

int host_kind(int32_t type) {
    switch (type) {
    case 3: return PTHREAD_MUTEX_NORMAL;
    case 4: return PTHREAD_MUTEX_ERRORCHECK;
    default: return PTHREAD_MUTEX_RECURSIVE;  // 1 and 2
    }
}

int init_host_mutex(MutexObject* object) {
    object->depth = 0;
    object->owner.store(0, std::memory_order_relaxed);
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, host_kind(object->type));
    const int error = pthread_mutex_init(&object->host, &attr);
    pthread_mutexattr_destroy(&attr);
    return error;
}

int32_t create_static_mutex(MutexObject** out) { return create_mutex(kStaticMutexType, out); }

// The object a variable names, made on first use where it holds a static
// value: the made object is stored only where the variable still holds the
// value it was read with; where another thread changed it meanwhile, what it
// holds now stands and the made object goes. (A mutex variable may hold
// kDestroyedMutex, which the caller answers.)
template <typename Object, typename Create, typename Destroy>
int32_t ensure_object(uint64_t* variable, Create create, Destroy destroy, Object** out) {
    constexpr ObjectKind kind = std::is_same_v<Object, MutexObject> ? ObjectKind::Mutex : ObjectKind::Cond;
    uint64_t value = 0;
    if (const int32_t error = load_variable(variable, &value, kind); error != 0) return error;
    if (is_static(value)) {
        std::lock_guard lock(static_init);
        if (const int32_t error = load_variable(variable, &value, kind); error != 0) return error;
        while (is_static(value)) {
            Object* object = nullptr;
            if (const int32_t error = create(&object); error != 0) return error;
            const auto made = reinterpret_cast<uint64_t>(object);
            bool swapped = false;
            if (!guest_atomic_swap_if(variable, value, made, swapped)) {
                // The variable went meanwhile: the game never learns of the object.
                destroy(object);
                return kErrFault;
            }
            if (swapped) {
                value = made;
            } else {
                destroy(object);
            }
        }
    }
    *out = reinterpret_cast<Object*>(value);
    return 0;
}

}  // namespace

void forget_live_object(const void* object) {
    std::lock_guard lock(live_lock);
    live_objects.erase(reinterpret_cast<uint64_t>(object));
}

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

int32_t load_variable(uint64_t* variable, uint64_t* value, ObjectKind kind) {
    if (!variable) return kErrInval;
    if (!guest_atomic_load(variable, *value)) return kErrFault;
    // Writable memory answers as it always did; a variable in memory the
    // game cannot write must name an object the runtime made.
    if (is_static(*value) || *value == kDestroyedMutex) return 0;
    if (runtime_guest_prepare_variable(variable, sizeof *variable) == 0) return 0;
    return made_here(*value, kind) ? 0 : kErrFault;
}

int32_t create_mutex(int32_t type, MutexObject** out) {
    auto* object = new (std::nothrow) MutexObject;
    if (!object) return kErrNomem;
    object->type = type;
    if (const int error = init_host_mutex(object); error != 0) {
        delete object;
        return orbis_error(error);
    }
    mutex_counters().created.fetch_add(1, std::memory_order_relaxed);
    note_made(object, ObjectKind::Mutex);
    *out = object;
    return 0;
}

void destroy_mutex(MutexObject* object) {
    forget_live_object(object);
    pthread_mutex_destroy(&object->host);
    delete object;
}

void remake_mutex(MutexObject* object) { init_host_mutex(object); }

void free_destroyed_mutex(MutexObject* object) {
    forget_live_object(object);
    delete object;
}

int32_t create_cond(CondObject** out) {
    auto* object = new (std::nothrow) CondObject{};
    if (!object) return kErrNomem;
    if (const int error = pthread_mutex_init(&object->lock, nullptr); error != 0) {
        delete object;
        return orbis_error(error);
    }
    mutex_counters().conds.fetch_add(1, std::memory_order_relaxed);
    note_made(object, ObjectKind::Cond);
    *out = object;
    return 0;
}

void destroy_cond(CondObject* object) {
    forget_live_object(object);
    pthread_mutex_destroy(&object->lock);
    delete object;
}

int32_t ensure_mutex(MutexVariable* mutex, MutexObject** out) {
    const int32_t error = ensure_object(mutex, create_static_mutex, destroy_mutex, out);
    return error == 0 && reinterpret_cast<uint64_t>(*out) == kDestroyedMutex ? kErrInval : error;
}

int32_t ensure_cond(CondVariable* cond, CondObject** out) {
    return ensure_object(cond, create_cond, destroy_cond, out);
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
