#pragma once
// Kernel counting semaphores named by 32-bit ids: waiters queue in arrival
// order, a signal serves every queued waiter whose request fits, a caller
// whose request fits the count is served at once.

#include <cstdint>

void* runtime_sema_resolve(const char* import_name);
void runtime_sema_report();

namespace dovo4::runtime {

int32_t sema_create(uint32_t* id, const char* name, uint32_t attr, int32_t initial, int32_t maximum,
                    const void* option);
int32_t sema_wait(uint32_t id, int32_t need, uint32_t* timeout_us);
int32_t sema_poll(uint32_t id, int32_t need);
int32_t sema_signal(uint32_t id, int32_t count);
int32_t sema_cancel(uint32_t id, int32_t new_count, int32_t* released);
int32_t sema_delete(uint32_t id);

}  // namespace dovo4::runtime
