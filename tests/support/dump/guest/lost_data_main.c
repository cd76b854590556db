/* The lost-data title: calls whose input is cut short, named like
 * something else, or taken away by another thread while the call runs,
 * each of which the runtime must answer without losing or gluing data,
 * without a partial count and without a crash. "/app0/row.txt" names the
 * row:
 *   trophy     unlocks trophy 7 and then 9 through the NP toolkit, and
 *              the trophy the row names after a blank ("trophy 21"), if
 *              any (the test prepares trophies.log and reads it back);
 *   savename   save "A" beside the names of system folders ("A.sce_sys",
 *              ".sce_sys", "A.sce_sys.sce_sys": refused by mount and delete,
 *              twice over) and names beside that rule ("A.SCE_SYS",
 *              "A.sce_sysX", "sce_sys": saves of their own), save A whole
 *              throughout (the test looks at the folders);
 *   transfer   write, pwrite, read and pread (and the POSIX write and read)
 *              with a buffer whose last page is read-write, read-only or
 *              unmapped, then while another thread unmaps and maps it again:
 *              every call moves all its bytes or fails with the bad-address
 *              code. A write whose source is bad before the call writes
 *              nothing; one whose source goes bad while it runs answers the
 *              bad-address code and may leave the bytes before the bad page
 *              in the file, as the console's kernel does (not checked);
 *   fstat      fstat, stat and a directory listing's records and base
 *              (getdirentries) into that page while the other thread unmaps
 *              and maps it: the record or the bad-address code;
 *   writesource  writes whose source is the game's thread block (%fs),
 *              its stack, and a buffer whose last page another thread makes
 *              inaccessible and accessible again while the writes run:
 *              every byte, or the bad-address code;
 *   bigwrite N one write of N MiB of the game's direct memory, every page
 *              written by the game first (a load for a benchmark of writes
 *              from game memory, which prints the write's own time);
 *   mapresult  every call of the game that maps or allocates memory, with its
 *              result slot in that page: the result, or the bad-address code
 *              with nothing left mapped or allocated;
 *   conddestroy  a condition destroyed by the thread that woke its only
 *              waiter (a broadcast, then a signal) while it still holds the
 *              mutex the waiter needs to return: 0, the waiter then returns;
 *   condagain  the same, then the variable made a condition again and waited
 *              on by a second thread while the first still returns;
 *   syncwords  once words run by four threads at once, twice, and holding
 *              no state; lock variables copied, destroyed and garbage;
 *   ownerexit  a mutex of each type (and a reader-writer lock) locked by a
 *              thread that exits holding it, or lets it go first: the next
 *              thread made is not its holder.
 * Only imports the served game makes are bound, so only those are called.
 * It prints "lost-data title: <row>: ..." lines with its counts and exits 0
 * when every check passed, else (line << 8) | 1 with the source line of its
 * first failed check. */
#include "guest_abi.h"

#include "console_calls.h"
#include "save_calls.h"

/* libkernel, libSceSaveData and libSceNpToolkit calls only this title makes */
int scePthreadCreate(void** thread, const void* attr, void* (*entry)(void*), void* arg, const char* name);
int scePthreadJoin(void* thread, void** value);
long sceKernelPread(int fd, void* buffer, unsigned long bytes, long offset);
long sceKernelPwrite(int fd, const void* buffer, unsigned long bytes, long offset);
int scePthreadMutexInit(void** mutex, const void* attr, const char* name);
int scePthreadMutexLock(void** mutex);
int scePthreadMutexUnlock(void** mutex);
int scePthreadMutexTrylock(void** mutex);
int scePthreadMutexattrInit(void** attr);
int scePthreadMutexattrSettype(void** attr, int type);
int scePthreadMutexattrDestroy(void** attr);
int scePthreadCondTimedwait(void** cond, void** mutex, unsigned int microseconds);
int scePthreadMutexDestroy(void** mutex);
int scePthreadCondInit(void** cond, const void* attr, const char* name);
int scePthreadCondWait(void** cond, void** mutex);
int scePthreadCondBroadcast(void** cond);
int scePthreadCondSignal(void** cond);
int scePthreadCondDestroy(void** cond);
int scePthreadOnce(int* control, void (*function)(void));
int scePthreadRwlockInit(unsigned long* lock, const void* attr, const char* name);
int scePthreadRwlockDestroy(unsigned long* lock);
int scePthreadRwlockRdlock(unsigned long* lock);
int scePthreadRwlockWrlock(unsigned long* lock);
int scePthreadRwlockTryrdlock(unsigned long* lock);
int scePthreadRwlockTrywrlock(unsigned long* lock);
int scePthreadRwlockUnlock(unsigned long* lock);
long sceKernelLseek(int fd, long offset, int whence);
int sceKernelFstat(int fd, void* record);
int sceKernelStat(const char* path, void* record);
long write(int fd, const void* buffer, unsigned long bytes);
long read(int fd, void* buffer, unsigned long bytes);
int stat(const char* path, void* record);
long sceKernelGetdirentries(int fd, void* buffer, unsigned long bytes, long* base);
int sceKernelMkdir(const char* path, int mode);
int sceKernelUnlink(const char* path);
int* __error(void);
struct save_delete {
    int user_id;
    int pad;
    const char* title_id;
    const char* dir_name;
    unsigned long reserved[4];
};
int sceSaveDataDelete(const struct save_delete* request);
int toolkit_trophy_unlock(const void* request, int async) __asm__(
    "_ZN3sce7Toolkit2NP6Trophy9Interface12trophyUnlockEPKNS1_19UnlockTrophyRequestEb");

#define KERNEL_FAULT ((int)0x8002000E)
#define SAVE_INVALID ((int)0x809F0000)
#define EFAULT 14
#define PAGE 0x4000ul
#define BUFFER_BYTES (3 * PAGE)
#define PROT_RW 0x33
#define PROT_READ_ONLY 0x11
#define MAP_FIXED 0x10
#define SAVE_USER 1
#define RACE_ROUNDS 400
#define MAP_ROUNDS 120
#define MAP_HINT 0x3000000000ul
#define LISTED 400
#define LISTING_BYTES 0x3000ul

static const unsigned int main_priority = 700;
__attribute__((used)) const struct process_param sce_process_param = {
    sizeof(struct process_param), PROCESS_PARAM_MAGIC, 3, 0x09008001, "Zarvik & Brimbo", "main",
    &main_priority, 0, 0};

static int first_failed_line;
static void check(int line, long got, long want) {
    if (got != want && first_failed_line == 0) first_failed_line = line;
}
#define CHECK(call, want) check(__LINE__, (long)(call), (long)(want))
/* A POSIX result as one number: the result, or minus the errno for -1. */
static long posix(long result) { return result == -1 ? -(long)*__error() : result; }

static int number(const char* text) {
    int value = 0;
    while (*text >= '0' && *text <= '9') value = value * 10 + (*text++ - '0');
    return value;
}
static char* append(char* to, const char* text) {
    while (*text) *to++ = *text++;
    *to = 0;
    return to;
}
static int same_text(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}
static int starts_with(const char* text, const char* start) {
    while (*start && *text == *start) ++text, ++start;
    return *start == 0;
}
static void fill(char* at, char byte, unsigned long count) {
    for (unsigned long i = 0; i < count; ++i) ((volatile char*)at)[i] = byte;
}
static int all(const char* at, char byte, unsigned long count) {
    for (unsigned long i = 0; i < count; ++i)
        if (((volatile const char*)at)[i] != byte) return 0;
    return 1;
}
static void say(const char* row, const char* what, const unsigned long* counts, const char* const* names, int n) {
    char line[256];
    char* at = append(append(append(append(line, "lost-data title: "), row), ": "), what);
    for (int i = 0; i < n; ++i) at = append(decimal(append(at, i ? ", " : " "), counts[i]), names[i]);
    append(at, "\n");
    print(line);
}

/* ---- the page another thread unmaps and maps again ---- */
static char* buffer;  /* [two pages of a block][the toggled page] */
static char* toggled; /* buffer + 2 pages */
static long toggled_offset;
static volatile int stop, hold, held;
static volatile unsigned long toggles;

static int map_toggled(int prot) {
    void* at = toggled;
    return sceKernelMapDirectMemory(&at, PAGE, prot, MAP_FIXED, toggled_offset, 0) == 0 && at == toggled;
}

static void* toggler(void* argument) {
    (void)argument;
    while (!stop) {
        if (hold) {
            held = 1;
            while (hold && !stop) sceKernelUsleep(20);
            held = 0;
            continue;
        }
        /* Gone for a moment, there for a while: each call may meet the
         * page between its check and its copy. */
        sceKernelMunmap(toggled, PAGE);
        ++toggles;
        if (!map_toggled(PROT_RW)) check(__LINE__, 0, 1);
        sceKernelUsleep(0);
    }
    return 0;
}
static void* toggler_thread;
static void start_toggler(void) {
    stop = 0;
    CHECK(scePthreadCreate(&toggler_thread, 0, toggler, 0, "toggler"), 0);
}
static void stop_toggler(void) {
    stop = 1;
    scePthreadJoin(toggler_thread, 0);
}
/* The toggled page mapped and left alone until release_page. */
static void hold_page(void) {
    hold = 1;
    while (!held) sceKernelUsleep(20);
}
/* Lets the other thread go on; with `meet_unmap`, waits until it took the
 * page away once more, so that the next call meets it going and coming. */
static void release_page(int meet_unmap) {
    const unsigned long before = toggles;
    hold = 0;
    while (meet_unmap && toggles == before && !stop) sceKernelUsleep(0);
}

/* The buffer: two pages of one block and the toggled page (memory of its
 * own, mapped over the block's third page), one after the other. */
static int make_buffer(void) {
    const unsigned long pool = sceKernelGetDirectMemorySize();
    long block = -1;
    if (sceKernelAllocateDirectMemory(0, (long)pool, BUFFER_BYTES, PAGE, 0, &block) != 0) return 0;
    if (sceKernelAllocateDirectMemory(0, (long)pool, PAGE, PAGE, 0, &toggled_offset) != 0) return 0;
    void* at = 0;
    if (sceKernelMapDirectMemory(&at, BUFFER_BYTES, PROT_RW, 0, block, 0) != 0) return 0;
    buffer = (char*)at;
    toggled = buffer + 2 * PAGE;
    return map_toggled(PROT_RW);
}

/* ---- trophy ---- */
static void unlock(int id) {
    char request[64];
    fill(request, 0, sizeof request);
    *(int*)(request + 48) = id;
    CHECK(toolkit_trophy_unlock(request, 0), 0);
}
/* `own`: the row's own trophy, 0 for none. */
static void trophy_row(int own) {
    unlock(7);
    unlock(9);
    if (own > 0) unlock(own);
    print("lost-data title: trophy: 7 and 9 unlocked\n");
}

/* ---- savename ---- */
static int mount(const char* name, unsigned int mode, struct save_mount_result* result) {
    struct save_mount2 request;
    fill((char*)&request, 0, sizeof request);
    request.user_id = SAVE_USER;
    request.dir_name = name;
    request.mode = mode;
    return sceSaveDataMount2(&request, result);
}
static int delete_save(const char* name) {
    struct save_delete request = {SAVE_USER, 0, 0, name, {0, 0, 0, 0}};
    return sceSaveDataDelete(&request);
}
static const char progress[] = "A's progress";
/* Save A mounted as it is (not created again) still holds its progress. */
static int a_is_whole(void) {
    struct save_mount_result mounted;
    if (mount("A", 0, &mounted) != 0) return 0;
    int whole = mounted.status == 0;
    char path[64], seen[sizeof progress];
    append(append(path, mounted.mount_point), "/progress.bin");
    const int fd = sceKernelOpen(path, 0, 0);
    whole = whole && fd >= 0 && sceKernelRead(fd, seen, sizeof seen) == (long)sizeof seen && same_text(seen, progress);
    if (fd >= 0) sceKernelClose(fd);
    return sceSaveDataUmount(mounted.mount_point) == 0 && whole;
}
static void savename_row(void) {
    struct save_mount_result mounted;
    CHECK(sceSaveDataInitialize3(0), 0);
    CHECK(mount("A", 0x20, &mounted), 0);
    char path[64];
    append(append(path, mounted.mount_point), "/progress.bin");
    const int fd = sceKernelOpen(path, 0x601, 0600);
    CHECK(fd >= 0, 1);
    CHECK(sceKernelWrite(fd, progress, sizeof progress), sizeof progress);
    CHECK(sceKernelClose(fd), 0);
    CHECK(sceSaveDataUmount(mounted.mount_point), 0);
    static const char* const system_names[] = {"A.sce_sys", ".sce_sys", "A.sce_sys.sce_sys"};
    static const unsigned int modes[] = {0, 0x4, 0x20, 0x21};
    for (int pass = 0; pass < 2; ++pass) {
        for (int n = 0; n < 3; ++n) {
            for (int m = 0; m < 4; ++m) CHECK(mount(system_names[n], modes[m], &mounted), SAVE_INVALID);
            CHECK(delete_save(system_names[n]), SAVE_INVALID);
            CHECK(a_is_whole(), 1);
        }
    }
    static const char* const neighbours[] = {"A.SCE_SYS", "A.sce_sysX", "sce_sys"};
    for (int pass = 0; pass < 2; ++pass) {
        for (int n = 0; n < 3; ++n) {
            CHECK(mount(neighbours[n], 0x20, &mounted), 0);
            CHECK(mounted.status, pass == 0); /* created the first time, existing the second */
            CHECK(sceSaveDataUmount(mounted.mount_point), 0);
            CHECK(a_is_whole(), 1);
        }
    }
    for (int n = 0; n < 3; ++n) CHECK(delete_save(neighbours[n]), 0);
    CHECK(a_is_whole(), 1);
    print("lost-data title: savename: system folder names refused, their neighbours saves of their own\n");
}

/* ---- transfer ---- */
enum Op { OP_WRITE, OP_PWRITE, OP_POSIX_WRITE, OP_READ, OP_PREAD, OP_POSIX_READ, OPS };
static const char* const op_names[] = {"write", "pwrite", "posix write", "read", "pread", "posix read"};
static int into(enum Op op) { return op >= OP_READ; }
static const char file_path[] = "/temp0/lost_data.bin";
/* A file holding `bytes` bytes 'f' (none for a write), open for both. */
static int fresh_file(enum Op op) {
    static char filled[BUFFER_BYTES];
    const int fd = sceKernelOpen(file_path, 0x602, 0666);
    if (fd < 0) return fd;
    if (into(op)) {
        fill(filled, 'f', BUFFER_BYTES);
        if (sceKernelWrite(fd, filled, BUFFER_BYTES) != (long)BUFFER_BYTES) return -1;
        sceKernelLseek(fd, 0, 0);
    }
    return fd;
}
/* The call's answer: the count, or the kernel's code; the POSIX forms'
 * bad-address errno as the kernel's code. */
static long run(enum Op op, int fd) {
    long result = 0;
    switch (op) {
    case OP_WRITE: return sceKernelWrite(fd, buffer, BUFFER_BYTES);
    case OP_PWRITE: return sceKernelPwrite(fd, buffer, BUFFER_BYTES, 0);
    case OP_READ: return sceKernelRead(fd, buffer, BUFFER_BYTES);
    case OP_PREAD: return sceKernelPread(fd, buffer, BUFFER_BYTES, 0);
    case OP_POSIX_WRITE: result = posix(write(fd, buffer, BUFFER_BYTES)); break;
    case OP_POSIX_READ: result = posix(read(fd, buffer, BUFFER_BYTES)); break;
    default: break;
    }
    return result == -EFAULT ? KERNEL_FAULT : result;
}

enum LastPage { READ_WRITE, READ_ONLY, UNMAPPED };
static void transfer_row(void) {
    static const char* const page_names[] = {"read-write", "read-only", "unmapped"};
    for (int page = READ_WRITE; page <= UNMAPPED; ++page) {
        for (int op = 0; op < OPS; ++op) {
            fill(buffer, 'a', 2 * PAGE);
            if (page == UNMAPPED) {
                CHECK(sceKernelMunmap(toggled, PAGE), 0);
            } else {
                CHECK(map_toggled(PROT_RW), 1);
                fill(toggled, 'c', PAGE);
                if (page == READ_ONLY) CHECK(map_toggled(PROT_READ_ONLY), 1);
            }
            const int fd = fresh_file((enum Op)op);
            CHECK(fd >= 0, 1);
            const int works = page == READ_WRITE || (page == READ_ONLY && !into((enum Op)op));
            const long moved = run((enum Op)op, fd);
            check(__LINE__ * 100 + page * 10 + op, moved, works ? (long)BUFFER_BYTES : KERNEL_FAULT);
            /* A failed call moved nothing: the file and the buffer as they were. */
            const long size = sceKernelLseek(fd, 0, 2);
            check(__LINE__ * 100 + page * 10 + op, size, into((enum Op)op) || works ? (long)BUFFER_BYTES : 0);
            if (into((enum Op)op)) check(__LINE__ * 100 + page * 10 + op, all(buffer, works ? 'f' : 'a', 2 * PAGE), 1);
            sceKernelClose(fd);
        }
        print("lost-data title: transfer: last page ");
        print(page_names[page]);
        print(": every call as it must be\n");
    }
    CHECK(map_toggled(PROT_RW), 1);
    /* Made bad mid-call: another thread unmaps the last page and maps it
     * again, over and over. */
    start_toggler();
    for (int op = 0; op < OPS; ++op) {
        unsigned long counts[3] = {0, 0, 0}; /* whole, bad address, anything else */
        for (int round = 0; round < RACE_ROUNDS; ++round) {
            const int fd = fresh_file((enum Op)op);
            if (fd < 0) {
                ++counts[2];
                continue;
            }
            const long moved = run((enum Op)op, fd);
            sceKernelClose(fd);
            ++counts[moved == (long)BUFFER_BYTES ? 0 : moved == KERNEL_FAULT ? 1 : 2];
        }
        static const char* const count_names[] = {" whole", " bad address", " otherwise"};
        say("transfer race", op_names[op], counts, count_names, 3);
        CHECK(counts[2], 0);
    }
    stop_toggler();
}

/* ---- writesource ---- */
/* The calling thread's thread block (what %fs names: the block's own
 * address first), which the runtime set up for the game's thread. */
static const char* thread_block(void) {
    const char* self;
    __asm__ volatile("mov %%fs:0, %0" : "=r"(self));
    return self;
}
/* Writes `bytes` from `source` to a fresh file: the count or the code, and
 * whether the file then holds those bytes (for a whole write) or nothing (a
 * failed one may leave the bytes before the page that failed, as the
 * console's kernel does: then 2). */
static long write_from(const char* source, unsigned long bytes, int* file_right) {
    static char seen[2 * PAGE];
    const int fd = sceKernelOpen("/temp0/source.bin", 0x602, 0666);
    if (fd < 0) return -1;
    const long moved = sceKernelWrite(fd, source, bytes);
    const long size = sceKernelLseek(fd, 0, 2);
    *file_right = moved == (long)bytes ? size == (long)bytes : size == 0 ? 1 : 2;
    if (moved == (long)bytes && bytes <= sizeof seen) {
        sceKernelLseek(fd, 0, 0);
        *file_right = sceKernelRead(fd, seen, bytes) == (long)bytes;
        for (unsigned long i = 0; *file_right && i < bytes; ++i) *file_right = seen[i] == source[i];
    }
    sceKernelClose(fd);
    return moved;
}
#define REPROTECTED_BYTES (256 * PAGE)
static char* volatile reprotected;
static volatile int reprotect_stop;
static volatile unsigned long reprotects;
static void* reprotector(void* argument) {
    (void)argument;
    const unsigned long last = (unsigned long)(reprotected + REPROTECTED_BYTES - PAGE);
    /* Through a batch's protect entries, as the game changes protection. */
    struct batch_entry none = {last, 0, PAGE, 0, 0, 0, 2};
    struct batch_entry read_write = {last, 0, PAGE, PROT_RW, 0, 0, 2};
    int processed = 0;
    while (!reprotect_stop) {
        sceKernelBatchMap(&none, 1, &processed);
        ++reprotects;
        sceKernelBatchMap(&read_write, 1, &processed);
        sceKernelUsleep(0);
    }
    return 0;
}
static void writesource_row(void) {
    int right = 0;
    CHECK(write_from(thread_block(), 64, &right), 64);
    CHECK(right, 1);
    char on_stack[2 * PAGE];
    fill(on_stack, 's', sizeof on_stack);
    CHECK(write_from(on_stack, sizeof on_stack, &right), (long)sizeof on_stack);
    CHECK(right, 1);
    print("lost-data title: writesource: from the thread block and the stack, every byte\n");
    /* The last page made inaccessible and accessible again meanwhile. */
    const unsigned long pool = sceKernelGetDirectMemorySize();
    long offset = -1;
    CHECK(sceKernelAllocateDirectMemory(0, (long)pool, REPROTECTED_BYTES, PAGE, 0, &offset), 0);
    void* at = 0;
    CHECK(sceKernelMapDirectMemory(&at, REPROTECTED_BYTES, PROT_RW, 0, offset, 0), 0);
    reprotected = (char*)at;
    fill(reprotected, 'r', REPROTECTED_BYTES);
    void* thread = 0;
    reprotect_stop = 0;
    CHECK(scePthreadCreate(&thread, 0, reprotector, 0, "reprotector"), 0);
    unsigned long counts[5] = {0, 0, 0, 0, 0}; /* whole, bad address, otherwise, whole with other bytes, bytes left */
    const unsigned long first = reprotects;
    for (int round = 0; round < 100 * RACE_ROUNDS && (round < RACE_ROUNDS || reprotects - first < 50); ++round) {
        const long moved = write_from(reprotected, REPROTECTED_BYTES, &right);
        ++counts[moved == (long)REPROTECTED_BYTES ? 0 : moved == KERNEL_FAULT ? 1 : 2];
        if (!right) ++counts[3];
        if (right == 2) ++counts[4];
    }
    reprotect_stop = 1;
    scePthreadJoin(thread, 0);
    static const char* const count_names[] = {" whole", " bad address", " otherwise", " whole with other bytes in the file",
                                              " failed with the bytes before the page in the file"};
    say("writesource", "last page reprotected meanwhile:", counts, count_names, 5);
    CHECK(counts[2], 0);
    CHECK(counts[3], 0);
    sceKernelUnlink("/temp0/source.bin");
}

/* ---- bigwrite ---- */
static void bigwrite_row(unsigned long mib) {
    const unsigned long bytes = mib << 20;
    const unsigned long pool = sceKernelGetDirectMemorySize();
    long offset = -1;
    CHECK(sceKernelAllocateDirectMemory(0, (long)pool, bytes, PAGE, 0, &offset), 0);
    void* at = 0;
    CHECK(sceKernelMapDirectMemory(&at, bytes, PROT_RW, 0, offset, 0), 0);
    char* const big = (char*)at;
    for (unsigned long i = 0; i < bytes; i += 4096) big[i] = (char)i;
    const int fd = sceKernelOpen("/temp0/big.bin", 0x602, 0666);
    CHECK(fd >= 0, 1);
    const unsigned long start = sceKernelGetProcessTime();
    const long moved = sceKernelWrite(fd, big, bytes);
    const unsigned long took = sceKernelGetProcessTime() - start;
    CHECK(moved, (long)bytes);
    const long size = sceKernelLseek(fd, 0, 2);
    CHECK(size, (long)bytes);
    sceKernelClose(fd);
    sceKernelUnlink("/temp0/big.bin");
    const unsigned long counts[4] = {mib, took / 1000, (unsigned long)moved, (unsigned long)size};
    static const char* const names[] = {" MiB in", " ms, answered", ", the file", " bytes long"};
    say("bigwrite", "one write of", counts, names, 4);
}

/* ---- fstat ---- */
static void fstat_row(void) {
    const int fd = sceKernelOpen("/app0/row.txt", 0, 0);
    CHECK(fd >= 0, 1);
    start_toggler();
    /* A folder of many names: its records fill most of the page, so their
     * copy out lasts long enough to meet the other thread. */
    sceKernelMkdir("/temp0/listing", 0777);
    for (int i = 0; i < LISTED; ++i) {
        char path[64];
        decimal(append(path, "/temp0/listing/entry_"), 1000ul + (unsigned long)i);
        const int file = sceKernelOpen(path, 0x601, 0666);
        if (file >= 0) sceKernelClose(file);
    }
    const int listing = sceKernelOpen("/temp0/listing", 0, 0);
    CHECK(listing >= 0, 1);
    unsigned long counts[3] = {0, 0, 0}; /* records, bad address, anything else */
    unsigned long listed[3] = {0, 0, 0};
    /* Until the page went away RACE_ROUNDS times while the calls ran. */
    const unsigned long first_toggle = toggles;
    for (unsigned long round = 0; round < 100 * RACE_ROUNDS && toggles - first_toggle < RACE_ROUNDS; ++round) {
        const int results[3] = {sceKernelFstat(fd, toggled + 64), sceKernelStat("/app0/row.txt", toggled),
                                (int)posix(stat("/app0/row.txt", toggled + 256))};
        for (int i = 0; i < 3; ++i) ++counts[results[i] == 0 ? 0 : results[i] == KERNEL_FAULT || results[i] == -EFAULT ? 1 : 2];
        /* The listing's records, and its base, from its start each time. */
        for (int base_too = 0; base_too < 2; ++base_too) {
            sceKernelLseek(listing, 0, 0);
            long* base = base_too ? (long*)(toggled + 8) : 0;
            const long got = sceKernelGetdirentries(listing, toggled + 64, LISTING_BYTES, base);
            ++listed[got > 0 ? 0 : got == KERNEL_FAULT ? 1 : 2];
        }
    }
    stop_toggler();
    sceKernelClose(listing);
    sceKernelClose(fd);
    static const char* const count_names[] = {" records", " bad address", " otherwise"};
    const unsigned long unmaps[1] = {toggles - first_toggle};
    static const char* const unmap_names[] = {" times"};
    say("fstat", "the page went away", unmaps, unmap_names, 1);
    say("fstat", "fstat, stat and posix stat:", counts, count_names, 3);
    say("fstat", "getdirentries:", listed, count_names, 3);
    CHECK(counts[2], 0);
    CHECK(listed[2], 0);
}

/* ---- mapresult ---- */
struct query_info {
    unsigned long start, end, offset;
    int prot, memory_type;
    unsigned int flags;
    char name[32];
    unsigned int zero;
};
/* The regions of the address space by kind: reserved, flexible, direct. */
static void count_regions(unsigned long counts[3]) {
    counts[0] = counts[1] = counts[2] = 0;
    struct query_info info;
    for (unsigned long at = 0x1000000000ul; sceKernelVirtualQuery((void*)at, 1, &info, sizeof info) == 0; at = info.end)
        ++counts[info.flags == 0x12 ? 2 : info.flags == 0x11 ? 1 : 0];
}
/* All direct memory from `from` to the end is free. */
static int free_from(long from) {
    const unsigned long pool = sceKernelGetDirectMemorySize();
    long at = -1;
    if (sceKernelAllocateDirectMemory(from, (long)pool, pool - (unsigned long)from, PAGE, 0, &at) != 0) return 0;
    return sceKernelReleaseDirectMemory(at, pool - (unsigned long)from) == 0 && at == from;
}

enum MapCall { ALLOCATE, MAP_DIRECT, MAP_NAMED_FLEXIBLE, MAP_CALLS };
static const char* const map_call_names[] = {"allocate direct", "map direct", "map named flexible"};
static void mapresult_row(void) {
    const unsigned long pool = sceKernelGetDirectMemorySize();
    long direct = -1; /* the memory the direct maps map */
    CHECK(sceKernelAllocateDirectMemory(0, (long)pool, PAGE, PAGE, 0, &direct), 0);
    const long free_start = direct + (long)PAGE;
    unsigned long before[3], after[3];
    count_regions(before);
    CHECK(free_from(free_start), 1);
    start_toggler();
    unsigned long* const slot = (unsigned long*)toggled;
    for (int call = 0; call < MAP_CALLS; ++call) {
        unsigned long counts[3] = {0, 0, 0}; /* done, bad address, anything else */
        for (int round = 0; round < MAP_ROUNDS; ++round) {
            hold_page();
            /* The hint keeps a direct map away from the slot's own page: while
             * the page is away its hole is the lowest free one, and a mapping
             * placed there would be taken away by the next remap. */
            *slot = MAP_HINT;
            release_page(round % 2);
            int result = -1;
            switch (call) {
            case ALLOCATE: result = sceKernelAllocateDirectMemory(free_start, (long)pool, PAGE, 0, 0, (long*)slot); break;
            case MAP_DIRECT: result = sceKernelMapDirectMemory((void**)slot, PAGE, PROT_RW, 0, direct, 0); break;
            default: result = sceKernelMapNamedFlexibleMemory((void**)slot, PAGE, PROT_RW, 0, "slot"); break;
            }
            hold_page();
            if (result == 0) {
                ++counts[0];
                /* What the call made, undone through what it answered. */
                const unsigned long made = *slot;
                if (call == ALLOCATE) CHECK(sceKernelReleaseDirectMemory((long)made, PAGE), 0);
                else CHECK(sceKernelMunmap((void*)made, PAGE), 0);
            } else {
                ++counts[result == KERNEL_FAULT ? 1 : 2];
            }
            release_page(0);
        }
        static const char* const count_names[] = {" done", " bad address", " otherwise"};
        say("mapresult", map_call_names[call], counts, count_names, 3);
        CHECK(counts[2], 0);
    }
    hold_page();
    /* Nothing stayed: the same regions, all direct memory after the title's free. */
    count_regions(after);
    for (int kind = 0; kind < 3; ++kind) check(__LINE__ * 10 + kind, (long)after[kind], (long)before[kind]);
    CHECK(free_from(free_start), 1);
    release_page(0);
    stop_toggler();
}

/* ---- a condition destroyed once its waiter was woken ---- */
static void* woken_mutex;
static void* woken_cond;
static volatile int woken_ready, woken_done;
static void* woken_waiter(void* argument) {
    (void)argument;
    scePthreadMutexLock(&woken_mutex);
    woken_ready = 1;
    while (!woken_done) scePthreadCondWait(&woken_cond, &woken_mutex);
    scePthreadMutexUnlock(&woken_mutex);
    return 0;
}
/* The waiter sleeps on the condition; this thread takes the mutex (so the
 * waiter is inside its wait), wakes it (broadcast, then signal) and destroys
 * the condition before it lets the mutex go: no thread is blocked on the
 * condition any more, so the destroy answers 0, as on the console. */
static void conddestroy_row(void) {
    unsigned long counts[2] = {0, 0}; /* destroyed, refused */
    for (int round = 0; round < 2; ++round) {
        CHECK(scePthreadMutexInit(&woken_mutex, 0, "woken"), 0);
        CHECK(scePthreadCondInit(&woken_cond, 0, "woken"), 0);
        woken_ready = 0;
        woken_done = 0;
        void* thread = 0;
        CHECK(scePthreadCreate(&thread, 0, woken_waiter, 0, "woken waiter"), 0);
        for (;;) {
            scePthreadMutexLock(&woken_mutex);
            if (woken_ready) break;
            scePthreadMutexUnlock(&woken_mutex);
            sceKernelUsleep(100);
        }
        woken_done = 1;
        CHECK(round == 0 ? scePthreadCondBroadcast(&woken_cond) : scePthreadCondSignal(&woken_cond), 0);
        const int destroyed = scePthreadCondDestroy(&woken_cond);
        ++counts[destroyed == 0 ? 0 : 1];
        CHECK(destroyed, 0);
        scePthreadMutexUnlock(&woken_mutex);
        scePthreadJoin(thread, 0);
        if (destroyed != 0) scePthreadCondDestroy(&woken_cond);
        CHECK(scePthreadMutexDestroy(&woken_mutex), 0);
    }
    static const char* const names[] = {" destroyed", " refused"};
    say("conddestroy", "broadcast and signal, then destroy:", counts, names, 2);
}

/* ---- a condition made again in the variable of one just destroyed ---- */
static void* again_mutex;
static volatile int again_ready, again_done;
static void* again_waiter(void* argument) {
    (void)argument;
    scePthreadMutexLock(&again_mutex);
    again_ready = 1;
    while (!again_done) scePthreadCondWait(&woken_cond, &again_mutex);
    scePthreadMutexUnlock(&again_mutex);
    return 0;
}
/* As conddestroy, then, while the woken waiter still waits for the mutex,
 * the same variable is made a condition again and a second waiter (with a
 * mutex of its own) sleeps on it: a destroy is refused while it is queued
 * (EBUSY), a signal wakes it, and the destroy after answers 0. Both
 * waiters return once their mutexes are let go. */
static void condagain_row(void) {
    unsigned long counts[3] = {0, 0, 0}; /* destroyed, busy while queued, refused */
    for (int round = 0; round < 2; ++round) {
        CHECK(scePthreadMutexInit(&woken_mutex, 0, "woken"), 0);
        CHECK(scePthreadMutexInit(&again_mutex, 0, "again"), 0);
        CHECK(scePthreadCondInit(&woken_cond, 0, "woken"), 0);
        woken_ready = 0;
        woken_done = 0;
        again_ready = 0;
        again_done = 0;
        void* first = 0;
        void* second = 0;
        CHECK(scePthreadCreate(&first, 0, woken_waiter, 0, "woken waiter"), 0);
        for (;;) {
            scePthreadMutexLock(&woken_mutex);
            if (woken_ready) break;
            scePthreadMutexUnlock(&woken_mutex);
            sceKernelUsleep(100);
        }
        woken_done = 1;
        CHECK(round == 0 ? scePthreadCondBroadcast(&woken_cond) : scePthreadCondSignal(&woken_cond), 0);
        const int destroyed = scePthreadCondDestroy(&woken_cond);
        ++counts[destroyed == 0 ? 0 : 2];
        CHECK(destroyed, 0);
        CHECK(scePthreadCondInit(&woken_cond, 0, "again"), 0);
        CHECK(scePthreadCreate(&second, 0, again_waiter, 0, "again waiter"), 0);
        for (;;) {
            scePthreadMutexLock(&again_mutex);
            if (again_ready) break;
            scePthreadMutexUnlock(&again_mutex);
            sceKernelUsleep(100);
        }
        const int busy = scePthreadCondDestroy(&woken_cond);
        /* A destroy that took the queued waiter's condition away leaves it
         * sleeping for ever: stop here rather than hang. */
        if (busy != (int)0x80020010) exit((__LINE__ << 8) | 1);
        ++counts[1];
        again_done = 1;
        CHECK(scePthreadCondSignal(&woken_cond), 0);
        CHECK(scePthreadCondDestroy(&woken_cond), 0);
        scePthreadMutexUnlock(&again_mutex);
        scePthreadMutexUnlock(&woken_mutex);
        scePthreadJoin(second, 0);
        scePthreadJoin(first, 0);
        CHECK(scePthreadMutexDestroy(&woken_mutex), 0);
        CHECK(scePthreadMutexDestroy(&again_mutex), 0);
    }
    static const char* const names[] = {" destroyed", " busy while queued", " refused"};
    say("condagain", "destroyed, made again, waited on:", counts, names, 3);
}

/* ---- once words and reader-writer lock variables from their other side ---- */
static int once_word[4]; /* the state word, then room for the console's record */
static volatile int once_runs, once_ended, once_early, once_failed;
static void slow_once(void) {
    ++once_runs;
    sceKernelUsleep(20000);
    once_ended = 1;
}
static void count_once(void) { ++once_runs; }
static void* once_caller(void* argument) {
    (void)argument;
    if (scePthreadOnce(once_word, slow_once) != 0) once_failed = 1;
    if (!once_ended) once_early = 1;
    return 0;
}
/* Once: four threads on a fresh word run the function once, none returning
 * before it ended; the word set back to "never run" runs it once more; a
 * word holding no state of a once answers EINVAL and runs nothing. A lock
 * variable copied names the same lock; a destroyed one, and garbage,
 * answer EINVAL to a lock, an unlock and a destroy, twice. */
static void syncwords_row(void) {
    unsigned long counts[2] = {0, 0}; /* runs, einval answers */
    for (int round = 1; round <= 2; ++round) {
        once_word[0] = 0;
        once_ended = 0;
        void* threads[4];
        for (int t = 0; t < 4; ++t) CHECK(scePthreadCreate(&threads[t], 0, once_caller, 0, "once caller"), 0);
        for (int t = 0; t < 4; ++t) scePthreadJoin(threads[t], 0);
        CHECK(once_runs, round);
        CHECK(once_word[0], 1);
    }
    CHECK(once_failed, 0);
    CHECK(once_early, 0);
    static const int garbage[] = {5, -1, 0x7fffffff, 0x12345678};
    for (int i = 0; i < 4; ++i) {
        once_word[0] = garbage[i];
        const int answer = scePthreadOnce(once_word, count_once);
        counts[1] += answer == (int)0x80020016 ? 1 : 0;
        CHECK(answer, (int)0x80020016);
        CHECK(once_word[0], garbage[i]);
    }
    CHECK(once_runs, 2);
    counts[0] = (unsigned long)once_runs;
    unsigned long lock = 0, copy = 0;
    CHECK(scePthreadRwlockInit(&lock, 0, "words"), 0);
    copy = lock;
    CHECK(scePthreadRwlockRdlock(&copy), 0);
    CHECK(scePthreadRwlockTrywrlock(&lock), (int)0x80020010);
    CHECK(scePthreadRwlockUnlock(&lock), 0);
    CHECK(scePthreadRwlockWrlock(&lock), 0);
    CHECK(scePthreadRwlockUnlock(&copy), 0);
    CHECK(scePthreadRwlockDestroy(&copy), 0);
    const unsigned long held[] = {copy, 0x12345678ul, lock};
    for (int i = 0; i < 3; ++i) {
        copy = held[i];
        for (int twice = 0; twice < 2; ++twice) {
            CHECK(scePthreadRwlockTryrdlock(&copy), (int)0x80020016);
            CHECK(scePthreadRwlockUnlock(&copy), (int)0x80020016);
            CHECK(scePthreadRwlockDestroy(&copy), (int)0x80020016);
        }
        CHECK(copy, held[i]);
    }
    static const char* const names[] = {" runs", " EINVAL for words in no state"};
    say("syncwords", "once by four threads twice, then garbage words:", counts, names, 2);
}

/* ---- a holder thread that exits, and the thread made after it ---- */
static void* exit_mutex;
static void* exit_cond;
static unsigned long exit_lock;
static volatile int exit_holding;
static volatile int exit_answers[4];
static void* exit_holder(void* argument) {
    const int rwlock = (int)(long)argument;
    exit_answers[0] = rwlock ? scePthreadRwlockWrlock(&exit_lock) : scePthreadMutexLock(&exit_mutex);
    if (!exit_holding) exit_answers[1] = rwlock ? scePthreadRwlockUnlock(&exit_lock) : scePthreadMutexUnlock(&exit_mutex);
    return 0;
}
static void* exit_next(void* argument) {
    const int rwlock = (int)(long)argument;
    if (rwlock) {
        exit_answers[0] = scePthreadRwlockUnlock(&exit_lock);
        exit_answers[1] = scePthreadRwlockTrywrlock(&exit_lock);
        if (exit_answers[1] == 0) scePthreadRwlockUnlock(&exit_lock);
        return 0;
    }
    exit_answers[0] = scePthreadMutexTrylock(&exit_mutex);
    if (exit_answers[0] == 0) scePthreadMutexUnlock(&exit_mutex);
    exit_answers[1] = scePthreadCondTimedwait(&exit_cond, &exit_mutex, 1000);
    exit_answers[2] = scePthreadMutexUnlock(&exit_mutex);
    return 0;
}
static void run_exit_thread(void* (*entry)(void*), long argument) {
    void* thread = 0;
    CHECK(scePthreadCreate(&thread, 0, entry, (void*)argument, "owner exit"), 0);
    scePthreadJoin(thread, 0);
}
/* A thread locks a mutex (types 1 to 4) and exits holding it, or lets it go
 * first; the next thread made (after the first was joined) is not its
 * holder: its trylock answers EBUSY (0 for one let go), its timed wait and
 * its unlock EPERM, and a third thread still finds a held one busy. The
 * same for a reader-writer lock held for writing: the next thread's unlock
 * answers EPERM and its trywrlock EBUSY. */
static void ownerexit_row(void) {
    unsigned long counts[2] = {0, 0}; /* mutex cases, rwlock cases */
    for (int type = 1; type <= 4; ++type) {
        for (int holding = 1; holding >= 0; --holding) {
            void* attr = 0;
            CHECK(scePthreadMutexattrInit(&attr), 0);
            CHECK(scePthreadMutexattrSettype(&attr, type), 0);
            CHECK(scePthreadMutexInit(&exit_mutex, &attr, "owner exit"), 0);
            CHECK(scePthreadMutexattrDestroy(&attr), 0);
            CHECK(scePthreadCondInit(&exit_cond, 0, "owner exit"), 0);
            exit_holding = holding;
            run_exit_thread(exit_holder, 0);
            CHECK(exit_answers[0], 0);
            if (!holding) CHECK(exit_answers[1], 0);
            run_exit_thread(exit_next, 0);
            check(__LINE__ * 10 + type, exit_answers[0], holding ? (int)0x80020010 : 0);
            check(__LINE__ * 10 + type, exit_answers[1], (int)0x80020001);
            check(__LINE__ * 10 + type, exit_answers[2], (int)0x80020001);
            run_exit_thread(exit_next, 0);
            check(__LINE__ * 10 + type, exit_answers[0], holding ? (int)0x80020010 : 0);
            CHECK(scePthreadCondDestroy(&exit_cond), 0);
            if (!holding) CHECK(scePthreadMutexDestroy(&exit_mutex), 0);
            ++counts[0];
        }
    }
    exit_lock = 0;
    CHECK(scePthreadRwlockInit(&exit_lock, 0, "owner exit"), 0);
    exit_holding = 1;
    run_exit_thread(exit_holder, 1);
    CHECK(exit_answers[0], 0);
    run_exit_thread(exit_next, 1);
    CHECK(exit_answers[0], (int)0x80020001);
    CHECK(exit_answers[1], (int)0x80020010);
    ++counts[1];
    static const char* const names[] = {" mutex cases", " rwlock cases"};
    say("ownerexit", "holder threads that exit:", counts, names, 2);
}

void _start(const unsigned long* arguments, void (*process_finalizer)(void)) {
    (void)arguments;
    (void)process_finalizer;
    _init_env();
    char row[32];
    fill(row, 0, sizeof row);
    const int fd = sceKernelOpen("/app0/row.txt", 0, 0);
    const long length = fd >= 0 ? sceKernelRead(fd, row, sizeof row - 1) : -1;
    if (fd >= 0) sceKernelClose(fd);
    for (long i = 0; i < length; ++i)
        if (row[i] == '\n') row[i] = 0;
    if (!make_buffer()) exit(1);
    if (same_text(row, "trophy")) trophy_row(0);
    else if (starts_with(row, "trophy ")) trophy_row(number(row + 7));
    else if (same_text(row, "savename")) savename_row();
    else if (same_text(row, "transfer")) transfer_row();
    else if (same_text(row, "fstat")) fstat_row();
    else if (same_text(row, "writesource")) writesource_row();
    else if (starts_with(row, "bigwrite ")) bigwrite_row((unsigned long)number(row + 9));
    else if (same_text(row, "mapresult")) mapresult_row();
    else if (same_text(row, "conddestroy")) conddestroy_row();
    else if (same_text(row, "condagain")) condagain_row();
    else if (same_text(row, "syncwords")) syncwords_row();
    else if (same_text(row, "ownerexit")) ownerexit_row();
    else exit(1);
    exit(first_failed_line == 0 ? 0 : (first_failed_line << 8) | 1);
}
