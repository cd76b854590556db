// Host -> console error numbers, and the calling thread's guest errno.
#include "runtime/clock/guest_errno.h"

#include <cerrno>

#include "runtime/kernel/guest_threads.h"

namespace {

// Numbers that mean the same on the host and on the console.
bool passes_unchanged(int e) {
    return (e >= 0 && e <= 10) || (e >= 12 && e <= 14) || (e >= 16 && e <= 25) ||
           (e >= 27 && e <= 32) || e == 34;
}

} // namespace

int runtime_guest_errno(int host_errno) {
    switch (host_errno) {
#define KS_GUEST_ERRNO(name, console) \
    case name: return console;
#include "runtime/clock/guest_errno_map.def"
#undef KS_GUEST_ERRNO
    default: break;
    }
    return passes_unchanged(host_errno) ? host_errno : 5;
}

namespace dovo4::runtime {

void set_guest_errno(int32_t value) { *runtime_errno() = value; }
int32_t guest_errno_value() { return *runtime_errno(); }

} // namespace dovo4::runtime
