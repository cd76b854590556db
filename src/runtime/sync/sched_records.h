#pragma once
// Condition-variable attribute objects and the recorded scheduling
// parameters. Priorities are kept in a 64-entry table and reported back;
// they never reach the host scheduler. Results are plain error numbers.

#include <cstdint>

namespace dovo4::runtime {

int32_t condattr_create(void** variable);
int32_t condattr_destroy(void** variable);

int32_t thread_setprio(uint64_t thread, int32_t priority);
int32_t thread_setschedparam(uint64_t thread, int32_t policy, int32_t priority);
int32_t thread_getschedparam(uint64_t thread, int32_t* policy, int32_t* priority);
int32_t attr_setschedparam_mirrored(void** attr_variable, int32_t priority);
int32_t attr_getschedparam_mirrored(void** attr_variable, int32_t* policy, int32_t* priority);
int32_t attr_setinheritsched(void** attr_variable, int32_t value);

} // namespace dovo4::runtime
