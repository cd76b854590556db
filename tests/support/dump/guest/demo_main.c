/* The demo title's executable. It checks what the runtime gives a game on
 * the CPU and leaves through libc's exit with a status whose bits name the
 * checks that failed (0: all passed):
 *     1  the thread pointer's first word is not its own address, or libc
 *        reads a different thread pointer
 *     2  the executable's TLS block is not a fresh copy of its template, or
 *        libc's TLS word (found through __tls_get_addr) does not start as its
 *        template or loses a write
 *     4  the modules' initialisers did not run once each, in manifest order,
 *        or the process parameters are not the ones published
 *     8  the stack guard's lowest byte is not zero, a static-initialisation
 *        guard is taken twice, or the argument block or strlen is wrong
 *    16  the kernel clocks: a monotonic read, the process time, a bad clock id
 *    32  a kernel semaphore or a reader-writer lock misbehaves
 *    64  direct memory: allocating, mapping, touching, querying, unmapping
 *        and releasing a 64 KiB block
 *   128  the thread library: scePthreadSelf, a mutex's life
 *   256  save data: mounting the save DEMO (created when missing), writing
 *        progress.bin into a new save or reading it back from an existing
 *        one, unmounting (this bit shows only in the runtime's exit line) */
#include "guest_abi.h"
#include "save_calls.h"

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
/* libkernel's clocks */
struct guest_timespec {
    long seconds;
    long nanoseconds;
};
int sceKernelClockGettime(int clock_id, struct guest_timespec* out);
unsigned long sceKernelGetProcessTime(void);
/* libkernel's semaphores and reader-writer locks */
int sceKernelCreateSema(unsigned int* id, const char* name, unsigned int attribute, int initial,
                        int maximum, const void* option);
int sceKernelSignalSema(unsigned int id, int count);
int sceKernelWaitSema(unsigned int id, int need, unsigned int* timeout_us);
int sceKernelDeleteSema(unsigned int id);
int scePthreadRwlockInit(unsigned long* lock, const void* attr, const char* name);
int scePthreadRwlockRdlock(unsigned long* lock);
int scePthreadRwlockWrlock(unsigned long* lock);
int scePthreadRwlockUnlock(unsigned long* lock);
int scePthreadRwlockDestroy(unsigned long* lock);
/* libkernel's memory */
unsigned long sceKernelGetDirectMemorySize(void);
int sceKernelAllocateDirectMemory(long search_start, long search_end, unsigned long length,
                                  unsigned long alignment, int memory_type, long* offset);
int sceKernelMapDirectMemory(void** address, unsigned long length, int prot, int flags, long offset,
                             unsigned long alignment);
struct virtual_query_info {
    unsigned long start;
    unsigned long end;
    unsigned long offset;
    int prot;
    int memory_type;
    unsigned int flags;
    char name[32];
    unsigned int zero;
};
int sceKernelVirtualQuery(const void* address, int flags, struct virtual_query_info* info,
                          unsigned long size);
int sceKernelMunmap(void* address, unsigned long length);
int sceKernelReleaseDirectMemory(long offset, unsigned long length);
/* libkernel's threads and mutexes */
void* scePthreadSelf(void);
int scePthreadMutexInit(unsigned long* mutex, const void* attr, const char* name);
int scePthreadMutexLock(unsigned long* mutex);
int scePthreadMutexTrylock(unsigned long* mutex);
int scePthreadMutexUnlock(unsigned long* mutex);
int scePthreadMutexDestroy(unsigned long* mutex);

/* libkernel's files (libSceSaveData's mount calls: save_calls.h) */
int sceKernelOpen(const char* path, int flags, int mode);
long sceKernelWrite(int fd, const void* buffer, unsigned long bytes);
long sceKernelRead(int fd, void* buffer, unsigned long bytes);
int sceKernelClose(int fd);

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

static const unsigned int main_priority = 700;

__attribute__((used)) const struct process_param sce_process_param = {
    sizeof(struct process_param), PROCESS_PARAM_MAGIC, 3, 0x09008001,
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

static int check_clocks(void) {
    struct guest_timespec now = {0, -1};
    if (sceKernelClockGettime(4, &now) != 0 || now.seconds < 0 || now.nanoseconds < 0 ||
        now.nanoseconds >= 1000000000)
        return 16;
    const unsigned long before = sceKernelGetProcessTime();
    if (sceKernelGetProcessTime() < before) return 16;
    if (sceKernelClockGettime(3, &now) != (int)0x80020016) return 16;  /* no such clock */
    return 0;
}

static int check_sync(void) {
    unsigned int sema = 0;
    if (sceKernelCreateSema(&sema, "demo", 1, 0, 2, 0) != 0) return 32;
    unsigned int timeout_us = 100;
    int failed = sceKernelSignalSema(sema, 2) != 0 || sceKernelWaitSema(sema, 2, 0) != 0 ||
                 sceKernelWaitSema(sema, 1, &timeout_us) != (int)0x8002003C;  /* nothing left */
    if (sceKernelDeleteSema(sema) != 0) failed = 1;

    unsigned long lock = 0;
    if (scePthreadRwlockInit(&lock, 0, "demo") != 0) return 32;
    failed |= scePthreadRwlockRdlock(&lock) != 0 || scePthreadRwlockUnlock(&lock) != 0 ||
              scePthreadRwlockWrlock(&lock) != 0 || scePthreadRwlockUnlock(&lock) != 0 ||
              scePthreadRwlockDestroy(&lock) != 0;
    return failed ? 32 : 0;
}

static int check_memory(void) {
    const unsigned long size = 0x10000;
    const unsigned long pool = sceKernelGetDirectMemorySize();
    long offset = -1;
    if (pool < size || sceKernelAllocateDirectMemory(0, (long)pool, size, size, 0, &offset) != 0 ||
        offset < 0 || (offset & (size - 1)) != 0)
        return 64;
    void* address = 0;
    int failed = sceKernelMapDirectMemory(&address, size, 0x33, 0, offset, size) != 0;
    const unsigned long at = (unsigned long)address;
    if (!failed && (at < 0x1000000000UL || at >= 0xFC00000000UL)) failed = 1;
    if (!failed) {
        volatile unsigned long* words = address;
        if (words[0] != 0) failed = 1;  /* fresh direct memory reads as zeros */
        words[0] = 0x5A42;
        words[size / 8 - 1] = 0x42;
        if (words[0] != 0x5A42 || words[size / 8 - 1] != 0x42) failed = 1;
        struct virtual_query_info info;
        if (sceKernelVirtualQuery(address, 0, &info, sizeof(info)) != 0 || info.start != at ||
            info.end != at + size || info.offset != (unsigned long)offset || info.flags != 0x12)
            failed = 1;
        if (sceKernelMunmap(address, size) != 0) failed = 1;
    }
    if (sceKernelReleaseDirectMemory(offset, size) != 0) failed = 1;
    return failed ? 64 : 0;
}

static int check_threads(void) {
    void* self = scePthreadSelf();
    if (!self || scePthreadSelf() != self) return 128;
    unsigned long mutex = 0;
    if (scePthreadMutexInit(&mutex, 0, "demo") != 0) return 128;
    int failed = scePthreadMutexLock(&mutex) != 0 || scePthreadMutexUnlock(&mutex) != 0 ||
                 scePthreadMutexTrylock(&mutex) != 0 || scePthreadMutexUnlock(&mutex) != 0;
    if (scePthreadMutexDestroy(&mutex) != 0) failed = 1;
    return failed ? 128 : 0;
}

static const char save_progress[] = "demo progress: chapter 2";

static int check_save(void) {
    if (sceSaveDataInitialize3(0) != 0) return 256;
    struct save_mount2 request;
    char* raw = (char*)&request;
    for (unsigned long i = 0; i < sizeof(request); ++i) raw[i] = 0;
    request.user_id = 1;
    request.dir_name = "DEMO";
    request.mode = 0x20; /* create when missing */
    struct save_mount_result mounted;
    if (sceSaveDataMount2(&request, &mounted) != 0) return 256;
    static const char file_name[] = "/progress.bin";
    char path[64];
    unsigned long n = strlen(mounted.mount_point);
    for (unsigned long i = 0; i < n; ++i) path[i] = mounted.mount_point[i];
    for (unsigned long i = 0; i < sizeof(file_name); ++i) path[n + i] = file_name[i];
    int failed = 0;
    if (mounted.status == 1) {
        const int fd = sceKernelOpen(path, 0x601, 0600); /* write, create, truncate */
        failed = fd < 0 || sceKernelWrite(fd, save_progress, sizeof(save_progress)) != sizeof(save_progress) ||
                 sceKernelClose(fd) != 0;
    } else {
        char back[64];
        const int fd = sceKernelOpen(path, 0, 0);
        failed = fd < 0 || sceKernelRead(fd, back, sizeof(back)) != sizeof(save_progress) ||
                 sceKernelClose(fd) != 0;
        for (unsigned long i = 0; !failed && i < sizeof(save_progress); ++i)
            if (back[i] != save_progress[i]) failed = 1;
    }
    if (sceSaveDataUmount(mounted.mount_point) != 0) failed = 1;
    return failed ? 256 : 0;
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
    if (*word != 0x11BC || (char*)word == (char*)&mine->counter) status |= 2;
    *word = 7;
    if (libc_tls_word() != word || *libc_tls_word() != 7) status |= 2;

    if (libc_thread_pointer() != tp) status |= 1;

    if (libc_init_calls() != 1 || sceFiosInitialize(0) != 0 || !sceFiosIsInitialized()) status |= 4;

    if (sceKernelGetProcParam() != &sce_process_param) status |= 4;
    if ((__stack_chk_guard & 0xFF) != 0) status |= 8;
    static unsigned long once_guard;
    if (__cxa_guard_acquire(&once_guard) != 1) status |= 8;
    __cxa_guard_release(&once_guard);
    if (__cxa_guard_acquire(&once_guard) != 0) status |= 8;

    if (arguments[0] != 1 || strlen((const char*)arguments[1]) != 15) status |= 8;
    status |= check_clocks() | check_sync() | check_memory() | check_threads() | check_save();
    exit(status);
}
