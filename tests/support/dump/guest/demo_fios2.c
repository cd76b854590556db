/* The demo title's libSceFios2.prx: initialisation state, set by a
 * constructor and by sceFiosInitialize. */
#include "guest_abi.h"

void* memset(void* dest, int value, size_t count);  /* libSceLibcInternal, served by libc */

static int initialized;
static int constructed;
static char scratch[64];

__attribute__((constructor)) static void fios_construct(void) { constructed = 1; }

GUEST_EXPORT int sceFiosInitialize(const void* parameters) {
    (void)parameters;
    memset(scratch, 0, sizeof(scratch));
    initialized = constructed;
    return 0;
}

GUEST_EXPORT int sceFiosIsInitialized(void) { return initialized; }
