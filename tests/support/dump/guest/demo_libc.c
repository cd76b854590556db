/* The demo title's libc.prx: a few string functions, exit, a thread-local
 * error number and a thread-pointer read. */
#include "guest_abi.h"

void _exit(int status) GUEST_NORETURN;  /* libkernel */

static __thread int error_number;
static int init_calls;

/* The runtime checks this for a bare return to know the module needs no environment. */
GUEST_EXPORT void _init_env(void) {}

GUEST_EXPORT size_t strlen(const char* text) {
    size_t n = 0;
    while (text[n]) ++n;
    return n;
}

GUEST_EXPORT void* memset(void* dest, int value, size_t count) {
    unsigned char* d = dest;
    for (size_t i = 0; i < count; ++i) d[i] = (unsigned char)value;
    return dest;
}

GUEST_EXPORT int* __error(void) { return &error_number; }

GUEST_EXPORT void* __get_thread_pointer(void) {
    void* tp;
    __asm__ volatile("movq %%fs:0, %0" : "=a"(tp));
    return tp;
}

GUEST_EXPORT void exit(int status) { _exit(status); }

GUEST_EXPORT int libc_init_calls(void) { return init_calls; }

void _init(void) { ++init_calls; }
