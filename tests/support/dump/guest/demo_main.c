/* The demo title's executable. It checks what the runtime gives a game on
 * the CPU and leaves through libc's exit with a status whose bits name the
 * checks that failed (0: all passed):
 *     1  the thread pointer's first word is not its own address
 *     2  the executable's TLS block is not a fresh copy of its template
 *     4  libc's TLS word (found through __tls_get_addr) does not start as
 *        its template or loses a write
 *     8  libc reads a different thread pointer
 *    16  the modules' initialisers did not run once each, in manifest order
 *    32  the process parameters are not the ones published
 *    64  the stack guard's lowest byte is not zero, or a static-initialisation
 *        guard is taken twice
 *   128  the argument block or strlen is wrong */
#include "guest_abi.h"

/* libc.prx: the runtime answers _init_env, atexit, the guards, strlen and
 * exit itself; the others bind to the linked libc. */
void _init_env(void);
int atexit(void (*handler)(void));
int __cxa_guard_acquire(unsigned long* guard);
void __cxa_guard_release(unsigned long* guard);
size_t strlen(const char* text);
void exit(int status) GUEST_NORETURN;
long* libc_tls_word(void);
void* libc_thread_pointer(void);
int libc_init_calls(void);
/* libSceFios2.prx */
int sceFiosInitialize(const void* parameters);
int sceFiosIsInitialized(void);
/* libkernel: supplied by the runtime */
const void* sceKernelGetProcParam(void);
extern unsigned long __stack_chk_guard;

/* The libc parameters: a record of pointers to the values. */
static const unsigned long heap_size = 0x4000000;
static const unsigned int delayed_alloc = 1;
static const unsigned int extended_alloc = 0;
static const unsigned long initial_size = 0x100000;

struct libc_param {
    unsigned long size;
    unsigned int entry_count;
    unsigned int reserved;
    const unsigned long* heap_size;
    const unsigned int* delayed_alloc;
    const unsigned int* extended_alloc;
    const unsigned long* initial_size;
};

static const struct libc_param libc_parameters = {
    sizeof(struct libc_param), 4, 0, &heap_size, &delayed_alloc, &extended_alloc, &initial_size};

/* The process parameters (the generator makes this object the process-parameter segment). */
struct process_param {
    unsigned long size;
    unsigned int magic;
    unsigned int entry_count;
    unsigned long sdk_version;
    const char* process_name;
    const char* main_thread_name;
    const unsigned int* main_thread_priority;
    const struct libc_param* libc_param;
    const void* memory_param;
};

static const unsigned int main_priority = 700;

__attribute__((used)) const struct process_param sce_process_param = {
    sizeof(struct process_param), 0x4942524F, 3, 0x09008001,
    "Zarvik & Brimbo", "main", &main_priority, &libc_parameters, 0};

/* The executable's TLS template (the generator makes this object the
 * PT_TLS segment). Each thread's copy lies right below its control block. */
struct exe_tls {
    unsigned long magic;
    unsigned long counter;
};
#define EXE_TLS_MAGIC 0x5A42544C53UL
__attribute__((used, aligned(16))) const struct exe_tls exe_tls_template = {EXE_TLS_MAGIC, 0};

static struct exe_tls* exe_tls(void) {
    return (struct exe_tls*)(guest_thread_pointer() - ((sizeof(struct exe_tls) + 15) & ~15UL));
}

/* Registered so that the runtime's exit runs it (its report counts it). */
static void on_exit(void) {}

void _start(const unsigned long* arguments, void (*process_finalizer)(void)) {
    (void)process_finalizer;
    int status = 0;
    _init_env();
    atexit(on_exit);

    char* tp = guest_thread_pointer();
    if (*(char**)tp != tp) status |= 1;

    struct exe_tls* mine = exe_tls();
    if (mine->magic != EXE_TLS_MAGIC || mine->counter != 0) status |= 2;
    mine->counter = 41;
    ++exe_tls()->counter;
    if (mine->counter != 42) status |= 2;

    long* word = libc_tls_word();
    if (*word != 0x11BC || (char*)word == (char*)&mine->counter) status |= 4;
    *word = 7;
    if (libc_tls_word() != word || *libc_tls_word() != 7) status |= 4;

    if (libc_thread_pointer() != tp) status |= 8;

    if (libc_init_calls() != 1 || sceFiosInitialize(0) != 0 || !sceFiosIsInitialized()) status |= 16;

    if (sceKernelGetProcParam() != &sce_process_param) status |= 32;
    if ((__stack_chk_guard & 0xFF) != 0) status |= 64;
    static unsigned long once_guard;
    if (__cxa_guard_acquire(&once_guard) != 1) status |= 64;
    __cxa_guard_release(&once_guard);
    if (__cxa_guard_acquire(&once_guard) != 0) status |= 64;

    if (arguments[0] != 1 || strlen((const char*)arguments[1]) != 15) status |= 128;
    exit(status);
}
