// POSIX semaphores: states kept in a map from key to state, in insertion
// order. States are never freed: a removed one may still have waiters.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <pthread.h>
#include <vector>

#include "runtime/kernel/event_flags_and_posix_sema.h"
#include "runtime/kernel/guest_threads.h"
#include "runtime/kernel/kernel_errors.h"

namespace dovo4::runtime {
namespace {

// Implements counting semaphores on a host mutex and condition variable, and creates and destroys
// condition attribute objects. Wait, timed wait and post resolve a key through lock_state and
// receive a state that is already locked, so each must unlock it on every return path. The map
// lock guards the vector and is taken before a state's mutex, never while one is held. Destroying
// unregisters the state, marks it and wakes its waiters, which then fail instead of taking a
// count.
constexpr size_t kHandleSize = 32;
constexpr int kTraceLines = 500;

struct SemState {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    uint32_t count;
    uint8_t destroyed;
};

struct MapEntry {
    uint64_t key;
    SemState* state;
};

std::mutex g_sem_map_lock;
std::vector<MapEntry> g_sem_map;

bool trace_on() {
    static const bool on = [] {
        const char* v = std::getenv("KS_TRACE_STUB");
        return v && v[0] == '1';
    }();
    return on;
}

// Each traced call prints its first 500 lines.
#define KS_SEM_TRACE(counter, ...)                                   \
    do {                                                             \
        static int counter = 0;                                      \
        if (trace_on() && counter < kTraceLines) {                   \
            ++counter;                                               \
            std::fprintf(stderr, __VA_ARGS__);                       \
        }                                                            \
    } while (0)

// The new state is in no map yet: the caller registers it under a key. Null means out of memory.
SemState* new_state(uint32_t count) {
    auto* s = new (std::nothrow) SemState{};
    if (!s) return nullptr;
    pthread_mutex_init(&s->mutex, nullptr);
    pthread_cond_init(&s->cond, nullptr);
    s->count = count;
    return s;
}

SemState* lookup_locked(uint64_t key) {
    for (const MapEntry& e : g_sem_map)
        if (e.key == key) return e.state;
    return nullptr;
}

// The caller holds the map lock. An unknown key changes nothing.
void remove_locked(uint64_t key) {
    for (auto it = g_sem_map.begin(); it != g_sem_map.end(); ++it) {
        if (it->key == key) {
            SemState* s = it->state;
            g_sem_map.erase(it);
            // The mark is set under the state's own mutex, so a waiter cannot test it, find it
            // clear and then go to sleep after the broadcast has passed.
            pthread_mutex_lock(&s->mutex);
            s->destroyed = 1;
            pthread_cond_broadcast(&s->cond);
            pthread_mutex_unlock(&s->mutex);
            // The erase invalidated the iterator, so the loop must not go on.
            return;
        }
    }
}

// The state of `key`: the key itself when registered, else the handle the
// key's variable holds when that is registered (the game passes the
// variable's address), else a new state with count 0.
SemState* sem_state_locked(uint64_t key) {
    if (SemState* s = lookup_locked(key)) return s;
    // An unregistered key is read as an address, so it must point to eight readable bytes. With
    // handle H stored at address A, a wait on A misses the map, reads H here and finds the state
    // sem_create registered.
    const uint64_t held = *reinterpret_cast<const uint64_t*>(key);
    if (held != 0)
        if (SemState* s = lookup_locked(held)) return s;
    SemState* s = new_state(0);
    if (!s) return nullptr;
    g_sem_map.push_back({key, s});
    return s;
}

// Finds the state and returns it locked, the map lock released.
SemState* lock_state(uint64_t key) {
    std::lock_guard guard(g_sem_map_lock);
    SemState* s = sem_state_locked(key);
    // Taken before the map lock goes, so a removal cannot come between finding the state and
    // locking it.
    if (s) pthread_mutex_lock(&s->mutex);
    return s;
}

int32_t fail(int32_t number) {
    *runtime_errno() = number;
    return number;
}

}  // namespace

int32_t sem_create(uint64_t* variable, int32_t /*shared*/, uint32_t value) {
    if (!variable) return kEINVAL;
    void* handle = std::calloc(1, kHandleSize);
    SemState* s = handle ? new_state(value) : nullptr;
    // Handles both failures: where calloc failed, the handle is null and free does nothing.
    if (!s) {
        std::free(handle);
        return kENOMEM;
    }
    const uint64_t key = reinterpret_cast<uint64_t>(handle);
    KS_SEM_TRACE(create_lines, "KS sem create slot=%p handle=%p value=%u from guest %p\n",
                 static_cast<void*>(variable), handle, value, __builtin_return_address(0));
    std::lock_guard guard(g_sem_map_lock);
    // Creating over a variable that still names a registered semaphore ends the old one first, so
    // its waiters wake and fail rather than sleep on a state no key reaches.
    if (*variable != 0 && lookup_locked(*variable)) remove_locked(*variable);
    g_sem_map.push_back({key, s});
    *variable = key;
    return 0;
}

int32_t sem_destroy(uint64_t* variable) {
    if (!variable || *variable == 0) return kEINVAL;
    KS_SEM_TRACE(destroy_lines, "KS sem destroy handle=%p from guest %p\n",
                 reinterpret_cast<void*>(*variable), __builtin_return_address(0));
    std::lock_guard guard(g_sem_map_lock);
    // A handle that is not registered still clears the variable and answers 0.
    remove_locked(*variable);
    *variable = 0;
    return 0;
}

int32_t sem_wait_slot(uint64_t key) {
    if (key == 0) return fail(kEINVAL);
    KS_SEM_TRACE(wait_lines, "KS sem wait handle=%p from guest %p\n", reinterpret_cast<void*>(key),
                 __builtin_return_address(0));
    SemState* s = lock_state(key);
    if (!s) return kENOMEM;
    while (!s->destroyed && s->count == 0) pthread_cond_wait(&s->cond, &s->mutex);
    // Tested before the count, so a waiter woken by a destroy fails even if units were left.
    if (s->destroyed) {
        pthread_mutex_unlock(&s->mutex);
        return fail(kEINVAL);
    }
    --s->count;
    pthread_mutex_unlock(&s->mutex);
    return 0;
}

int32_t sem_timedwait_slot(uint64_t key, const GuestTimespec* abstime) {
    if (key == 0 || !abstime) return fail(kEINVAL);
    SemState* s = lock_state(key);
    if (!s) return kENOMEM;
    const timespec deadline{static_cast<time_t>(abstime->seconds),
                            static_cast<long>(abstime->nanoseconds)};
    // The deadline is absolute, so waking without a unit and waiting again does not extend the
    // total time. A unit already there is taken without looking at the clock.
    while (!s->destroyed && s->count == 0) {
        if (pthread_cond_timedwait(&s->cond, &s->mutex, &deadline) != 0) {
            pthread_mutex_unlock(&s->mutex);
            return fail(kETIMEDOUT);
        }
    }
    if (s->destroyed) {
        pthread_mutex_unlock(&s->mutex);
        return fail(kEINVAL);
    }
    --s->count;
    pthread_mutex_unlock(&s->mutex);
    return 0;
}

int32_t sem_post_slot(uint64_t key) {
    if (key == 0) return kEINVAL;
    KS_SEM_TRACE(post_lines, "KS sem post handle=%p from guest %p\n", reinterpret_cast<void*>(key),
                 __builtin_return_address(0));
    SemState* s = lock_state(key);
    if (!s) return kENOMEM;
    // A post to a destroyed state adds nothing and still answers 0. Otherwise one unit wakes at
    // most one waiter.
    if (!s->destroyed) {
        ++s->count;
        pthread_cond_signal(&s->cond);
    }
    pthread_mutex_unlock(&s->mutex);
    return 0;
}

int32_t condattr_create(uint64_t* attr) {
    if (!attr) return kEINVAL;
    auto* object = new (std::nothrow) pthread_condattr_t;
    if (!object) return kENOMEM;
    pthread_condattr_init(object);
    *attr = reinterpret_cast<uint64_t>(object);
    return 0;
}

// Frees the object condattr_create stored and zeroes the variable, so a second destroy answers
// kEINVAL instead of freeing twice.
int32_t condattr_destroy(uint64_t* attr) {
    if (!attr || *attr == 0) return kEINVAL;
    auto* object = reinterpret_cast<pthread_condattr_t*>(*attr);
    pthread_condattr_destroy(object);
    delete object;
    *attr = 0;
    return 0;
}

}  // namespace dovo4::runtime
