// Condition attributes and the priority table.
#include "runtime/sync/sched_records.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <pthread.h>

#include "runtime/kernel/thread_record.h"
#include "runtime/memory/guest_access.h"
#include "runtime/sync/sync_codes.h"

namespace dovo4::runtime {
namespace {

using namespace sync;

constexpr int32_t kDefaultPolicy = 1;
constexpr int32_t kDefaultPriority = 700;

// One thread's recorded priority. Slots fill from the front and are not released, so the used ones
// stay together ahead of the first free one.
struct PrioEntry {
    uint64_t thread;  // 0 = free
    int32_t priority;
};
PrioEntry g_prios[64];
std::mutex g_prio_lock;

// Stores a policy and priority through the game's pointers: 0, 22 for a null
// one, 14 for one naming no writable memory.
int32_t put_schedparam(int32_t* policy, int32_t* priority, int32_t policy_value, int32_t priority_value) {
    if (!policy || !priority) return kInval;
    // The policy goes first: when the priority cannot be stored, the game gets 14 with the policy
    // already written.
    return guest_store(policy, policy_value) && guest_store(priority, priority_value) ? 0 : kFault;
}

} // namespace

int32_t condattr_create(void** variable) {
    if (!variable) return kInval;
    if (runtime_guest_prepare_destination(variable, sizeof *variable) != 0) return kFault;
    auto* attr = static_cast<pthread_condattr_t*>(std::malloc(sizeof(pthread_condattr_t)));
    if (!attr) return kNomem;
    pthread_condattr_init(attr);
    // The address was checked above, yet the store can still fail if the memory goes in between;
    // the object is then given back, as no variable refers to it.
    if (!guest_store(variable, attr)) {
        pthread_condattr_destroy(attr);
        std::free(attr);
        return kFault;
    }
    return 0;
}

int32_t condattr_destroy(void** variable) {
    if (!variable) return kInval;
    void* held = nullptr;
    if (runtime_guest_prepare_destination(variable, sizeof *variable) != 0 || !guest_load(variable, held))
        return kFault;
    // Also the answer to a second destroy, since the first one leaves the variable null.
    if (!held) return kInval;
    // Cleared before the object goes: a variable that cannot be cleared
    // keeps a live object.
    if (!guest_store(variable, static_cast<void*>(nullptr))) return kFault;
    auto* attr = static_cast<pthread_condattr_t*>(held);
    pthread_condattr_destroy(attr);
    std::free(attr);
    return 0;
}

int32_t thread_setprio(uint64_t thread, int32_t priority) {
    // Zero marks a free slot, so it cannot stand for a thread.
    if (!thread) return 0;
    std::lock_guard guard(g_prio_lock);
    // One pass both finds and adds, as a thread's own slot lies before the first free one. With
    // threads 5 and 9 in slots 0 and 1, a call for 9 stops at slot 1 and one for 12 takes slot 2.
    // With all 64 slots held by others nothing is recorded, and thread_getschedparam goes on
    // answering 700.
    for (PrioEntry& entry : g_prios)
        if (entry.thread == thread || entry.thread == 0) {
            entry = {thread, priority};
            break;
        }
    return 0;
}

int32_t thread_setschedparam(uint64_t thread, int32_t, int32_t priority) { return thread_setprio(thread, priority); }

int32_t thread_getschedparam(uint64_t thread, int32_t* policy, int32_t* priority) {
    int32_t recorded = kDefaultPriority;
    {
        // Held for the search alone, so that the game's memory is not written under the table's
        // lock.
        std::lock_guard guard(g_prio_lock);
        for (const PrioEntry& entry : g_prios)
            if (entry.thread != 0 && entry.thread == thread) {
                recorded = entry.priority;
                break;
            }
    }
    return put_schedparam(policy, priority, kDefaultPolicy, recorded);
}

int32_t attr_setschedparam_mirrored(void** attr_variable, int32_t priority) {
    if (!attr_variable) return 0;
    // Found and written under the thread table's lock: a concurrent destroy
    // cannot free the object in between.
    std::lock_guard lock(thread_table().lock);
    if (ThreadAttr* attr = find_attr(reinterpret_cast<ThreadAttr* const*>(attr_variable)))
        attr->priority = priority;
    return 0;
}

int32_t attr_getschedparam_mirrored(void**, int32_t* policy, int32_t* priority) {
    return put_schedparam(policy, priority, kDefaultPolicy, kDefaultPriority);
}

int32_t attr_setinheritsched(void**, int32_t) { return 0; }

} // namespace dovo4::runtime
