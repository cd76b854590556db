// Condition attributes and the priority table.
#include "runtime/sync/sched_records.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <pthread.h>

#include "runtime/kernel/thread_record.h"
#include "runtime/sync/sync_codes.h"

namespace dovo4::runtime {
namespace {

using namespace sync;

constexpr int32_t kDefaultPolicy = 1;
constexpr int32_t kDefaultPriority = 700;

struct PrioEntry {
    uint64_t thread;  // 0 = free
    int32_t priority;
};
PrioEntry g_prios[64];
std::mutex g_prio_lock;

} // namespace

int32_t condattr_create(void** variable) {
    if (!variable) return kInval;
    auto* attr = static_cast<pthread_condattr_t*>(std::malloc(sizeof(pthread_condattr_t)));
    if (!attr) return kNomem;
    pthread_condattr_init(attr);
    *variable = attr;
    return 0;
}

int32_t condattr_destroy(void** variable) {
    if (!variable || !*variable) return kInval;
    auto* attr = static_cast<pthread_condattr_t*>(*variable);
    pthread_condattr_destroy(attr);
    std::free(attr);
    *variable = nullptr;
    return 0;
}

int32_t thread_setprio(uint64_t thread, int32_t priority) {
    if (!thread) return 0;
    std::lock_guard guard(g_prio_lock);
    for (PrioEntry& entry : g_prios)
        if (entry.thread == thread || entry.thread == 0) {
            entry = {thread, priority};
            break;
        }
    return 0;
}

int32_t thread_setschedparam(uint64_t thread, int32_t, int32_t priority) { return thread_setprio(thread, priority); }

int32_t thread_getschedparam(uint64_t thread, int32_t* policy, int32_t* priority) {
    if (!policy || !priority) return kInval;
    *policy = kDefaultPolicy;
    *priority = kDefaultPriority;
    std::lock_guard guard(g_prio_lock);
    for (const PrioEntry& entry : g_prios)
        if (entry.thread != 0 && entry.thread == thread) {
            *priority = entry.priority;
            break;
        }
    return 0;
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
    if (!policy || !priority) return kInval;
    *policy = kDefaultPolicy;
    *priority = kDefaultPriority;
    return 0;
}

int32_t attr_setinheritsched(void**, int32_t) { return 0; }

} // namespace dovo4::runtime
