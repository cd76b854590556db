// POSIX semaphores: the key -> state map and the waits on each state.
#include "runtime/sync/posix_sem.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <pthread.h>
#include <vector>

#include "runtime/clock/guest_errno.h"
#include "runtime/memory/guest_access.h"
#include "runtime/sync/sync_codes.h"

namespace dovo4::runtime {
namespace {

using namespace sync;

struct SemState {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
    // Taken and given without the mutex while the map lock keeps the state
    // in the map; a post takes the mutex only to wake a waiter.
    std::atomic<uint32_t> count{0};
    std::atomic<uint32_t> waiters{0};
    // Under the state's mutex: whether it was destroyed (its entry left the
    // map) and the calls inside it (waiting, posting). The last one out of a
    // destroyed state frees it.
    uint8_t destroyed = 0;
    uint32_t users = 0;
};

constexpr size_t kHandleSize = 32;
constexpr int kTraceLines = 500;

// A key of the map: a handle made by sem_init, or the address of a variable
// that was waited on or posted to without holding a live handle.
struct SemEntry {
    uint64_t key;
    SemState* state;
    bool by_address;
};

// Lock order: the map lock before a state's mutex.
std::mutex g_sem_map_lock;
// Never destroyed: states outlive every caller, up to process exit.
std::vector<SemEntry>& g_sem_map() {
    static auto* map = new std::vector<SemEntry>;
    return *map;
}

SemEntry* find_locked(uint64_t key, bool by_address) {
    for (SemEntry& entry : g_sem_map())
        if (entry.key == key && entry.by_address == by_address) return &entry;
    return nullptr;
}

SemState* lookup_locked(uint64_t key) {
    const SemEntry* entry = find_locked(key, false);
    return entry ? entry->state : nullptr;
}

// Handles of destroyed semaphores, handed out again by sem_init. They are
// never given back to the host heap, so a stale handle a guest still passes
// is always readable (its bytes stay zero).
std::vector<void*>& spare_handles() {
    static auto* handles = new std::vector<void*>;
    return *handles;
}

void free_state(SemState* state) {
    pthread_cond_destroy(&state->cond);
    pthread_mutex_destroy(&state->mutex);
    delete state;
}

// Marks the state destroyed (waking its waiters) and removed from the map;
// true when no call is inside it, so the caller frees it.
bool mark_removed(SemState* state) {
    pthread_mutex_lock(&state->mutex);
    state->destroyed = 1;
    pthread_cond_broadcast(&state->cond);
    const bool unused = state->users == 0;
    pthread_mutex_unlock(&state->mutex);
    return unused;
}

// Marks the entry's state destroyed (waking its waiters) and drops it from
// the map; the state is freed now or by the last call still inside it.
void remove_locked(uint64_t key, bool by_address) {
    auto& map = g_sem_map();
    for (auto it = map.begin(); it != map.end(); ++it)
        if (it->key == key && it->by_address == by_address) {
            SemState* state = it->state;
            if (!by_address) spare_handles().push_back(reinterpret_cast<void*>(it->key));
            map.erase(it);
            if (mark_removed(state)) free_state(state);
            return;
        }
}

// The handle a key's variable holds: 0 when it holds none or cannot be read.
uint64_t held_handle(const uint64_t* variable) {
    uint64_t held = 0;
    return guest_load(variable, held) ? held : 0;
}

// sem_init and sem_destroy end whatever the variable named before (`held`,
// read before it was written): its live handle and any state kept under its
// address.
void forget_variable_locked(uint64_t* variable, uint64_t held) {
    if (held) remove_locked(held, false);
    remove_locked(reinterpret_cast<uint64_t>(variable), true);
}

// The state of a key: the key itself when it is a live handle, else the live
// handle the key's variable holds, else the state kept under the variable's
// address (made with count 0 on first use). The key is one usable_key
// accepted: a host block of ours (never freed) or a guest variable checked
// usable, so the variable is read in place, without a system call.
SemState* sem_state_locked(SemKey key) {
    const auto address = reinterpret_cast<uint64_t>(key);
    if (SemState* state = lookup_locked(address)) return state;
    if (SemState* state = lookup_locked(__atomic_load_n(key, __ATOMIC_RELAXED))) return state;
    if (const SemEntry* entry = find_locked(address, true)) return entry->state;
    auto* state = new (std::nothrow) SemState;
    if (!state) return nullptr;
    g_sem_map().push_back({address, state, true});
    return state;
}

// Takes one from the count when it is above zero.
bool try_take(SemState* state) {
    uint32_t count = state->count.load(std::memory_order_relaxed);
    while (count != 0)
        if (state->count.compare_exchange_weak(count, count - 1, std::memory_order_acquire,
                                               std::memory_order_relaxed))
            return true;
    return false;
}

// The first step of a wait: under the map lock (so the state is live) one is
// taken at once when the count allows (`*taken`; nothing is held then);
// else the state comes back with its mutex held (taken before the map lock
// is let go, so the state cannot be removed in between) and the caller counted
// as a user and a waiter; the caller ends with unlock_state.
SemState* take_or_lock(SemKey key, bool* taken) {
    std::lock_guard guard(g_sem_map_lock);
    SemState* state = sem_state_locked(key);
    if (!state) return nullptr;
    *taken = try_take(state);
    if (*taken) return state;
    pthread_mutex_lock(&state->mutex);
    ++state->users;
    state->waiters.fetch_add(1, std::memory_order_seq_cst);
    return state;
}

void unlock_state(SemState* state) {
    const bool last = --state->users == 0 && state->destroyed;
    pthread_mutex_unlock(&state->mutex);
    if (last) free_state(state);
}

bool tracing() {
    static const bool on = [] {
        const char* value = std::getenv("KS_TRACE_STUB");
        return value && value[0] == '1';
    }();
    return on;
}

// One trace line, at most kTraceLines per call kind.
template <typename... Args>
void trace(std::atomic<int>& lines, const char* format, Args... args) {
    if (!tracing() || lines.fetch_add(1) >= kTraceLines) return;
    std::fprintf(stderr, format, args...);
}
std::atomic<int> create_lines{0}, destroy_lines{0}, wait_lines{0}, post_lines{0};

void* take_handle() {
    {
        std::lock_guard guard(g_sem_map_lock);
        if (!spare_handles().empty()) {
            void* handle = spare_handles().back();
            spare_handles().pop_back();
            return handle;
        }
    }
    return std::calloc(1, kHandleSize);
}

void give_back_handle(void* handle) {
    std::lock_guard guard(g_sem_map_lock);
    spare_handles().push_back(handle);
}

// A key is a live handle (a host block of ours) or the game's variable, read
// and written in place: that must name writable memory.
bool usable_key(SemKey key) {
    // A game's variable lies below 1 TiB; its check is remembered per thread
    // until the mappings change, so it needs neither a system call nor the
    // map lock.
    constexpr uintptr_t kGameMemoryEnd = uintptr_t{1} << 40;
    if (reinterpret_cast<uintptr_t>(key) < kGameMemoryEnd)
        return runtime_guest_prepare_variable(key, sizeof(uint64_t)) == 0;
    {
        std::lock_guard guard(g_sem_map_lock);
        if (lookup_locked(reinterpret_cast<uint64_t>(key))) return true;
    }
    return runtime_guest_prepare_variable(key, sizeof(uint64_t)) == 0;
}

} // namespace

int32_t sem_create(uint64_t* variable, int32_t, uint32_t value) {
    if (!variable) return kInval;
    if (runtime_guest_prepare_destination(variable, sizeof *variable) != 0) return kFault;
    void* handle = take_handle();
    trace(create_lines, "KS sem create slot=%p handle=%p value=%u from guest %p\n", static_cast<void*>(variable),
          handle, value, __builtin_return_address(0));
    auto* state = new (std::nothrow) SemState;
    if (!handle || !state) {
        if (handle) give_back_handle(handle);
        delete state;
        return kNomem;
    }
    state->count = value;
    {
        // The variable takes the handle before anything it named is
        // forgotten: one that went meanwhile changes nothing.
        std::lock_guard guard(g_sem_map_lock);
        const uint64_t held = held_handle(variable);
        if (guest_store(variable, reinterpret_cast<uint64_t>(handle))) {
            forget_variable_locked(variable, held);
            g_sem_map().push_back({reinterpret_cast<uint64_t>(handle), state, false});
            return 0;
        }
    }
    give_back_handle(handle);
    delete state;
    return kFault;
}

int32_t sem_destroy(uint64_t* variable) {
    if (variable && runtime_guest_prepare_destination(variable, sizeof *variable) != 0) return kFault;
    const uint64_t held = variable ? held_handle(variable) : 0;
    if (held == 0) return kInval;
    trace(destroy_lines, "KS sem destroy handle=%p from guest %p\n", reinterpret_cast<void*>(held),
          __builtin_return_address(0));
    std::lock_guard guard(g_sem_map_lock);
    const uint64_t named = held_handle(variable);
    if (!guest_store(variable, uint64_t{0})) return kFault;
    forget_variable_locked(variable, named);
    return 0;
}

int32_t sem_wait_slot(SemKey key) {
    if (!key) return fail_with_guest_errno(kInval);
    if (!usable_key(key)) return fail_with_guest_errno(kFault);
    trace(wait_lines, "KS sem wait handle=%p from guest %p\n", static_cast<void*>(key), __builtin_return_address(0));
    bool taken = false;
    SemState* state = take_or_lock(key, &taken);
    if (!state) return kNomem;
    if (taken) return 0;
    int32_t result = 0;
    for (;;) {
        if (state->destroyed) {
            result = fail_with_guest_errno(kInval);
            break;
        }
        if (try_take(state)) break;
        pthread_cond_wait(&state->cond, &state->mutex);
    }
    state->waiters.fetch_sub(1);
    unlock_state(state);
    return result;
}

int32_t sem_timedwait_slot(SemKey key, const GuestTimespec* deadline) {
    if (!key || !deadline) return fail_with_guest_errno(kInval);
    GuestTimespec at{};
    if (!usable_key(key) || !guest_load(deadline, at)) return fail_with_guest_errno(kFault);
    bool taken = false;
    SemState* state = take_or_lock(key, &taken);
    if (!state) return kNomem;
    if (taken) return 0;
    const timespec until{static_cast<time_t>(at.seconds), static_cast<long>(at.nanoseconds)};
    int32_t result = 0;
    for (;;) {
        if (state->destroyed) {
            result = fail_with_guest_errno(kInval);
            break;
        }
        if (try_take(state)) break;
        if (pthread_cond_timedwait(&state->cond, &state->mutex, &until) != 0 && !try_take(state)) {
            result = fail_with_guest_errno(kTimedout);
            break;
        }
    }
    state->waiters.fetch_sub(1);
    unlock_state(state);
    return result;
}

int32_t sem_post_slot(SemKey key) {
    if (!key) return kInval;
    if (!usable_key(key)) return kFault;
    trace(post_lines, "KS sem post handle=%p from guest %p\n", static_cast<void*>(key), __builtin_return_address(0));
    SemState* state;
    {
        // In the map, the state is live; a waiter is woken under its mutex,
        // so one that counted itself in before this post cannot miss it.
        std::lock_guard guard(g_sem_map_lock);
        state = sem_state_locked(key);
        if (!state) return kNomem;
        state->count.fetch_add(1, std::memory_order_seq_cst);
        if (state->waiters.load(std::memory_order_seq_cst) == 0) return 0;
        pthread_mutex_lock(&state->mutex);
        ++state->users;
    }
    pthread_cond_signal(&state->cond);
    unlock_state(state);
    return 0;
}

} // namespace dovo4::runtime
