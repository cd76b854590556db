/* The demo title's executable: starts the file library, checks a string
 * through libc and leaves through libc's exit with a status of 0 when all went well. */
#include "guest_abi.h"

/* libkernel: supplied by the runtime. */
int sceKernelUsleep(unsigned int microseconds);
/* libc.prx */
size_t strlen(const char* text);
void exit(int status) GUEST_NORETURN;
/* libSceFios2.prx */
int sceFiosInitialize(const void* parameters);
int sceFiosIsInitialized(void);

struct process_param {
    unsigned long size;
    unsigned int magic;
    unsigned int entry_count;
    unsigned long sdk_version;
};

__attribute__((used)) struct process_param sce_process_param = {
    sizeof(struct process_param), 0x4942524F, 1, 0x09008001};

static const char kTitle[] = "Zarvik & Brimbo";

void _start(void) {
    int status = 0;
    if (sceFiosInitialize(0) != 0 || !sceFiosIsInitialized()) status |= 1;
    if (strlen(kTitle) != sizeof(kTitle) - 1) status |= 2;
    sceKernelUsleep(1000);
    exit(status);
}
