#pragma once
// The guest's error numbers: translation of host numbers into the console's
// and the calling thread's guest errno.

#include <cstdint>

// Console error number for a host error number.
int runtime_guest_errno(int host_errno);

namespace dovo4::runtime {

// Console error numbers the clock, time and process calls fail with.
inline constexpr int32_t kEio = 5;
inline constexpr int32_t kEnomem = 12;
inline constexpr int32_t kEfault = 14;
inline constexpr int32_t kEinval = 22;

// Stores `value` (a console number) into the calling thread's guest errno.
void set_guest_errno(int32_t value);
// The calling thread's guest errno.
int32_t guest_errno_value();

// Stores `number` into the guest errno and returns it: how the
// POSIX-flavoured calls fail.
inline int32_t fail_with_guest_errno(int32_t number) {
    set_guest_errno(number);
    return number;
}

} // namespace dovo4::runtime
