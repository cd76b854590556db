// The end of a guest thread: exit through the jump buffer, join and detach.
#include <cstdio>
#include <cstdlib>
#include <pthread.h>

#include "runtime/kernel/guest_threads.h"
#include "runtime/kernel/kernel_errors.h"
#include "runtime/kernel/thread_record.h"
#include "runtime/memory/guest_access.h"
#include "runtime/registry/runtime_stop.h"

namespace dovo4::runtime {

void thread_exit(uint64_t value) {
    auto* record = static_cast<ThreadRecord*>(runtime_thread_current());
    if (record->host_owned.load()) {
        runtime_stop_with(21, "STOP: pthread_exit on host-owned/main thread\n");
    }
    record->exit_value = value;
    // No lock is held here: the jump leaves the guest stack for good.
    ks_longjmp(&record->exit_jump, 1);
}

int32_t thread_join(ThreadHandle thread, uint64_t* value) {
    auto* record = static_cast<ThreadRecord*>(thread);
    ThreadTable& table = thread_table();
    pthread_t host;
    if (value && runtime_guest_prepare_destination(value, sizeof *value) != 0) return kErrFault;
    {
        std::lock_guard lock(table.lock);
        if (!thread_listed(record) || record->host_owned.load()) return kErrSrch;
        if (record == current_record()) return kErrDeadlk;
        if (record->detached.load() || record->joined.load()) return kErrInval;
        record->joined.store(1);
        host = record->host;
    }
    void* result = nullptr;
    const int error = pthread_join(host, &result);
    if (error != 0) {
        runtime_stop_with(21, "STOP: host pthread_join failed: %d\n", error);
    }
    // The thread is joined whatever becomes of its value: a slot gone
    // meanwhile is the bad-address answer, the join itself stands.
    const bool stored = !value || guest_store(value, record->exit_value);
    std::lock_guard lock(table.lock);
    ++table.joined_count;
    give_back_stack_locked(record);
    return stored ? 0 : kErrFault;
}

int32_t thread_detach(ThreadHandle thread) {
    auto* record = static_cast<ThreadRecord*>(thread);
    ThreadTable& table = thread_table();
    std::lock_guard lock(table.lock);
    if (!thread_listed(record)) return kErrSrch;
    // A joined thread's host thread is gone (or being joined): detaching it
    // would touch a dead host handle.
    if (record->detached.load() || record->joined.load()) return kErrInval;
    record->detached.store(1);
    if (!record->host_owned.load()) pthread_detach(record->host);
    // A thread that has ended no longer runs on its guest stack.
    if (record->exited.load()) give_back_stack_locked(record);
    return 0;
}

int32_t posix_join(ThreadHandle thread, uint64_t* value) {
    return posix_result(thread_join(thread, value));
}

}  // namespace dovo4::runtime
