/* The demo title's libc.prx: a few string functions, exit, a thread-local
 * word, a thread-pointer read and an initialiser the executable checks. */
#include "guest_abi.h"

void _exit(int status) GUEST_NORETURN;  /* libkernel */

/* Module TLS: reached through __tls_get_addr, which the runtime serves. */
static __thread long tls_word = 0x11BC;
static int init_calls;

/* The preparation checks this for a bare return to know the module needs no environment. */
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

GUEST_EXPORT void exit(int status) { _exit(status); }

/* This thread's copy of the module's thread-local word. */
GUEST_EXPORT long* libc_tls_word(void) { return &tls_word; }

GUEST_EXPORT void* libc_thread_pointer(void) { return guest_thread_pointer(); }

GUEST_EXPORT int libc_init_calls(void) { return init_calls; }

/* The module initialiser (DT_INIT): 0 tells the loader it succeeded. */
int _init(void) {
    ++init_calls;
    return 0;
}
