#pragma once
// The guest's error numbers: translation of host numbers into the console's
// and the calling thread's guest errno.

#include <cstdint>

// Console error number for a host error number.
int runtime_guest_errno(int host_errno);

namespace dovo4::runtime {

// Stores `value` (a console number) into the calling thread's guest errno.
void set_guest_errno(int32_t value);
// The calling thread's guest errno.
int32_t guest_errno_value();

} // namespace dovo4::runtime
