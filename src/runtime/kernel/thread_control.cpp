// Recorded priority and affinity (never applied to the host thread), names,
// self, equal and yield.
#include <cstring>
#include <sched.h>
#include <string>

#include "platform/threads.h"
#include "runtime/kernel/guest_threads.h"
#include "runtime/kernel/kernel_errors.h"
#include "runtime/kernel/thread_record.h"
#include "runtime/memory/guest_access.h"

namespace dovo4::runtime {
namespace {

// Casting the handle reads nothing; the record is used only if thread_listed knows it. Callers
// turn null into kErrSrch.
ThreadRecord* listed(ThreadHandle thread) {
    auto* record = static_cast<ThreadRecord*>(thread);
    return thread_listed(record) ? record : nullptr;
}

}  // namespace

int32_t thread_get_priority(ThreadHandle thread, int32_t* priority) {
    ThreadRecord* record = listed(thread);
    if (!record) return kErrSrch;
    if (!priority) return kErrInval;
    // Copied under the table lock and stored to the guest after its release, so the guest memory
    // access does not hold up other users of the table.
    int32_t value = 0;
    {
        std::lock_guard lock(thread_table().lock);
        value = record->attr.priority;
    }
    return guest_store(priority, value) ? 0 : kErrFault;
}

int32_t thread_set_priority(ThreadHandle thread, int32_t priority) {
    ThreadRecord* record = listed(thread);
    if (!record) return kErrSrch;
    std::lock_guard lock(thread_table().lock);
    record->attr.priority = priority;
    return 0;
}

int32_t thread_get_affinity(ThreadHandle thread, uint64_t* mask) {
    ThreadRecord* record = listed(thread);
    if (!record) return kErrSrch;
    if (!mask) return kErrInval;
    uint64_t value = 0;
    {
        std::lock_guard lock(thread_table().lock);
        value = record->attr.affinity;
    }
    return guest_store(mask, value) ? 0 : kErrFault;
}

// Records the mask without checking it; thread_get_affinity reports it back.
int32_t thread_set_affinity(ThreadHandle thread, uint64_t mask) {
    ThreadRecord* record = listed(thread);
    if (!record) return kErrSrch;
    std::lock_guard lock(thread_table().lock);
    record->attr.affinity = mask;
    return 0;
}

int32_t thread_rename(ThreadHandle thread, const char* name) {
    ThreadRecord* record = listed(thread);
    if (!record) return kErrSrch;
    if (!name) return kErrInval;
    char taken[kThreadNameSize];
    // The guest's text is copied before the lock is taken, so an unreadable name returns kErrFault
    // with the old name intact.
    if (!copy_guest_name(name, taken)) return kErrFault;
    std::string host_name;
    {
        std::lock_guard lock(thread_table().lock);
        set_record_name(record, taken);
        // The host name is cut to kHostNameLength, while the record keeps what set_record_name
        // stored. Copying it here lets the host call below run without the lock.
        host_name = std::string(record->name).substr(0, kHostNameLength);
    }
    // The host call names the calling thread only, so renaming another thread changes just its
    // record.
    if (record == current_record()) ks::platform::SetCurrentThreadName(host_name);
    return 0;
}

void* thread_guest_tcb(uint64_t thread) {
    ThreadRecord* record = listed(reinterpret_cast<ThreadHandle>(thread));
    // Pairs with the release store at the end of attach_thread: whoever sees a non-null pointer
    // also sees the finished block. Null means an unlisted handle or a thread not yet attached.
    return record ? record->tcb.load(std::memory_order_acquire) : nullptr;
}

// Compares the handles alone, without a lookup, so unlisted or null handles also compare equal to
// themselves.
int32_t thread_equal(ThreadHandle a, ThreadHandle b) { return a == b ? 1 : 0; }

int32_t thread_yield() {
    // sched_yield gives the processor to another ready thread and returns at
    // once when there is none.
    sched_yield();
    return 0;
}

}  // namespace dovo4::runtime
