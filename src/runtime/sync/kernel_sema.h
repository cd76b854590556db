#pragma once
// The kernel's counting semaphores, named by 32-bit ids. Waiters queue in
// arrival order; a signal serves every queued waiter whose request fits, and
// a caller whose request fits the count is served at once. Timeouts are
// microseconds, updated with the time left.

#include <cstdint>

// Host function for a whole import key of the semaphore calls, or null.
void* runtime_sema_resolve(const char* key);
// "Runtime: semaphores created=..., deleted=..., acquired=..., signals=..., timeouts=..."
void runtime_sema_report();

namespace dovo4::runtime {

int32_t sema_create(uint32_t* id, const char* name, uint32_t attribute, int32_t initial, int32_t maximum,
                    const void* option);
int32_t sema_wait(uint32_t id, int32_t need, uint32_t* timeout_us);
int32_t sema_signal(uint32_t id, int32_t count);
int32_t sema_poll(uint32_t id, int32_t need);
int32_t sema_cancel(uint32_t id, int32_t new_count, int32_t* released);
int32_t sema_delete(uint32_t id);

} // namespace dovo4::runtime
