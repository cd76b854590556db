/* The demo title's libSceFios2.prx: initialisation state, set by a
 * constructor (its init array) and by sceFiosInitialize. */
#include "guest_abi.h"

void* memset(void* dest, int value, size_t count);  /* libSceLibcInternal, served by libc */
int libc_init_calls(void);                          /* libc */

static int initialized;
static int libc_ready;
static char scratch[64];

/* Modules start in manifest order: libc's initialiser has run by now. The
 * loader takes a non-zero result as a failed start. */
__attribute__((constructor)) static int fios_construct(void) {
    libc_ready = libc_init_calls() == 1;
    return 0;
}

GUEST_EXPORT int sceFiosInitialize(const void* parameters) {
    (void)parameters;
    memset(scratch, 0, sizeof(scratch));
    initialized = libc_ready;
    return 0;
}

GUEST_EXPORT int sceFiosIsInitialized(void) { return initialized; }
