// Scheduling parameters: a 64-entry table of recorded priorities, reported
// back by the get calls; no host thread's priority changes.
#include <mutex>

#include "runtime/kernel/event_flags_and_posix_sema.h"
#include "runtime/kernel/kernel_errors.h"
#include "runtime/kernel/thread_record.h"

namespace dovo4::runtime {
namespace {

constexpr int32_t kDefaultPolicy = 1;
constexpr int32_t kDefaultPriority = 700;

// Entries are claimed from the front and never freed, so the first free one marks the end of those
// in use.
struct PrioEntry {
    void* thread;  // null = free
    int32_t priority;
};

std::mutex g_prio_lock;
PrioEntry g_prios[64];

}  // namespace

// Updates the thread's entry or claims the first free one, whichever comes first. The policy is
// dropped, and a null thread is accepted without a record.
int32_t thread_setschedparam(void* thread, int32_t /*policy*/, int32_t priority) {
    if (!thread) return 0;
    std::lock_guard guard(g_prio_lock);
    for (PrioEntry& e : g_prios) {
        if (e.thread == thread || e.thread == nullptr) {
            e = {thread, priority};
            break;
        }
    }
    return 0;  // a full table records nothing
}

int32_t thread_setprio(void* thread, int32_t priority) {
    return thread_setschedparam(thread, kDefaultPolicy, priority);
}

// A thread with no entry, such as a 65th one after the table filled, reads back the default
// priority 700. The policy reported is the default, whatever was set.
int32_t thread_getschedparam(void* thread, int32_t* policy, int32_t* priority) {
    if (!policy || !priority) return kEINVAL;
    *policy = kDefaultPolicy;
    *priority = kDefaultPriority;
    std::lock_guard guard(g_prio_lock);
    for (const PrioEntry& e : g_prios)
        if (e.thread && e.thread == thread) *priority = e.priority;
    return 0;
}

// Returns 0 even when find_attr knows no such object; the priority is then simply not recorded.
int32_t attr_setschedparam_mirrored(void** attr, int32_t priority) {
    std::lock_guard guard(thread_table().lock);
    if (ThreadAttr* object = find_attr(reinterpret_cast<ThreadAttr* const*>(attr)))
        object->priority = priority;
    return 0;
}

int32_t attr_getschedparam_mirrored(void** /*attr*/, int32_t* policy, int32_t* priority) {
    if (!policy || !priority) return kEINVAL;
    *policy = kDefaultPolicy;
    *priority = kDefaultPriority;
    return 0;
}

int32_t attr_setinheritsched(void** /*attr*/, int32_t /*value*/) { return 0; }

}  // namespace dovo4::runtime
