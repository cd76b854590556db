/* The fault title: one access that a page's own protection forbids, made
 * with the GPU library running, as a game would make it. "/app0/row.txt"
 * names the row: a target and a protection,
 *     copy | wait | indirect | dma | game      noaccess | readonly
 * ("readwrite" keeps every access the game's: what the GPU side watches
 * must never look forbidden to it.)
 * Or it names a runtime call on a buffer the GPU wrote or watches, and the
 * readbacks mode the runtime runs in (the test sets KS_READBACKS to it):
 * "readback <call> 0|1|2", the calls below (readback_calls). The GPU copies
 * bytes out of the flipped display buffer into a buffer of the title (so
 * the GPU side holds them as GPU-written: with readbacks, mode 1 brings them
 * back at the fence, mode 2 takes the page's access away until a read
 * brings them back); then the runtime reads that buffer for the game
 * (writes it to a file or a save file, plays it as sound, opens the path it
 * holds) or writes into it (reads a file into the middle of the GPU's
 * bytes). What the runtime saw or left must be, byte by
 * byte, what the game's own loads see (the GPU's bytes with readbacks, the
 * game's own without), and a GPU copy of the buffer sees the same. "race"
 * has a second thread keep the GPU writing into the buffer's page while
 * the runtime reads into it and writes out of it, again and again.
 * "stores" has many game threads ("storer") store into the victim's first
 * 4 KiB page, which the GPU wrote and the title flipped just before, all at
 * once, in bursts further apart than a second, while the runtime reads a
 * file into the same page: every store and every byte must land.
 * Or it names a draw buffer the draw engine cannot read, "recovery <where>":
 * an indirect buffer below the console's range at 0x7f0000000 (below), in
 * a hole of it at 0xf000000000 (hole), starting in the last packet of a
 * page the title mapped at 0xe000000000 and running into the unmapped page
 * after it (straddling), or in a page the title mapped without access at
 * 0xe000010000 (unreadable); the graphics queue must go on to its fence
 * (and the straddling buffer's packet before the hole must run), or in the
 * page just below the console range at 0xfffffc000 (basepage). Or
 * (stack) an indirect buffer on a thread's stack: while the thread lives it
 * runs, once the thread was joined (its stack given back) it is not the
 * game's memory, and on the stack of a second thread placed there again it
 * runs again.
 * Or it names a crash of the game, with the GPU library running and a flip
 * on its way (the present thread mid-frame), on the main thread or on a
 * second one: "crash <kind> main|thread", the kinds below (crash_kinds); it
 * must end in the crash report (exit code 3) or the runtime's stop.
 * The victim is the first 16 KiB page of a display buffer that the title
 * flips (so the GPU side holds an image of it and watches its pages): the
 * title fills it for the row, flips it, maps it again over itself with the
 * row's protection (no access: nothing; read-only: CPU and GPU read; the
 * game has no other way to change a protection), flips it again and then:
 *   copy      reads a file into the victim and writes the victim to standard
 *             output (the runtime copies into and out of guest memory), and
 *             has the memory calls store their answers there (an allocated
 *             offset, a mapped address, a query's record, a batch's count);
 *   wait      submits, on the graphics queue and on a compute ring, a
 *             WAIT_REG_MEM and a MEM_SEMAPHORE wait on victim words, each
 *             followed by a fence in memory the title may write;
 *   indirect  the same with an indirect buffer inside the victim;
 *   dma       the same with a DMA_DATA copy out of the victim (no access) or
 *             into it (read-only);
 *   game      reads (no access) or writes (read-only) the victim itself.
 * It prints "fault title: <row>: <what happened> in <t> us", t measured
 * from just before the forbidden access to the outcome, and exits with a
 * status whose bits name what went wrong (0: as it must be):
 *     1  the row could not be set up (memory, display, files, ring)
 *     2  a call into the runtime did not give the code the row expects
 *     4  a fence behind the access was not written within 30 s
 *     8  the GPU ran what the protection forbids (an indirect buffer in a
 *        page without access, a copy out of it or into a read-only one)
 *    16  the game's own access did not end the process (it must end in the
 *        crash report, exit code 3, before this status is reached), or a
 *        crash did not
 *    32  an access the game's protection allows did not land (readwrite)
 *    64  a runtime call on a buffer the GPU wrote or watches failed, or saw
 *        or left other bytes than the game sees (readback)
 */
#include "guest_abi.h"

#include "console_calls.h"
#include "save_calls.h"

/* libc.prx, libkernel and libSceAudioOut calls only this title makes */
void* memcpy(void* to, const void* from, unsigned long bytes);
int scePthreadCreate(void** thread, const void* attr, void* (*entry)(void*), void* arg, const char* name);
int scePthreadJoin(void* thread, void** value);
void sceKernelDebugRaiseException(unsigned int code, unsigned long argument);
long sceKernelPread(int fd, void* buffer, unsigned long bytes, long offset);
long sceKernelPwrite(int fd, const void* buffer, unsigned long bytes, long offset);
int sceAudioOutInit(void);
int sceAudioOutOpen(int user, int type, int index, unsigned int frames, unsigned int rate, unsigned int format);
int sceAudioOutOutput(int handle, const void* buffer);
int sceAudioOutClose(int handle);

#define KERNEL_FAULT ((int)0x8002000E)
#define PROT_NONE 0
#define PROT_READ_ONLY 0x11 /* CPU and GPU read */
#define PROT_READ_WRITE 0x33 /* CPU and GPU read and write */
#define MAP_FIXED 0x10
#define WIDTH 320
#define HEIGHT 180
#define WAIT_LIMIT_US 30000000u
#define POLL_US 200u

/* Memory layout inside the mapped block. */
#define MEMORY_SIZE 0x100000ul
#define DCB_OFFSET 0x0ul
#define RING_OFFSET 0x4000ul
#define RING_DWORDS 0x100u
#define FENCE_OFFSET 0x8000ul
#define SCRATCH_OFFSET 0xC000ul
#define DISPLAY_OFFSET 0x10000ul /* two 320x180x4 buffers, 0x40000 apart */
#define DISPLAY_SPACING 0x40000ul
#define VICTIM_BYTES 0x4000ul   /* one console page: the first of buffer 0 */
#define GPU_SOURCE_OFFSET (DISPLAY_OFFSET + 0x4000ul) /* in buffer 0: the GPU holds an image of it */
#define WRITTEN_OFFSET 0x90000ul /* the buffer the GPU writes (readback) */
#define COPIED_OFFSET 0x94000ul  /* the GPU's copy of it */
#define RACE_DCB_OFFSET 0x98000ul

/* Places in the victim. */
#define V_WAITED 0x000ul
#define V_SEMAPHORE 0x008ul
#define V_DMA 0x100ul
#define V_NEWLINE 0x200ul
#define V_READ_INTO 0x300ul
#define V_ANSWERS 0x400ul
#define V_GFX_IB 0x1000ul
#define V_ASC_IB 0x2000ul

/* Fences: the graphics queue's, the compute ring's, and one written by each
 * indirect buffer. */
enum { F_GFX, F_ASC, F_GFX_IB, F_ASC_IB, FENCES };
#define DONE 0x600Du

static const unsigned int main_priority = 700;
__attribute__((used)) const struct process_param sce_process_param = {
    sizeof(struct process_param), PROCESS_PARAM_MAGIC, 3, 0x09008001, "Zarvik & Brimbo", "main",
    &main_priority, 0, 0};

static char* memory;
static long memory_offset; /* of the mapped block in direct memory */
static char* victim;
static int video_out;
static long flip_queue;
static int flip_tag;

static volatile unsigned int* fence(int index) {
    return (volatile unsigned int*)(memory + FENCE_OFFSET) + index * 4;
}

static char* append(char* to, const char* text) {
    while (*text) *to++ = *text++;
    *to = 0;
    return to;
}

static int same(const char* a, const char* b, long length) {
    for (long i = 0; i < length; ++i)
        if (a[i] != b[i]) return 0;
    return 1;
}

static int starts(const char* text, long length, const char* word) {
    const long n = (long)text_length(word);
    return length >= n && same(text, word, n);
}

enum Target { COPY, WAIT, INDIRECT, DMA, GAME, CRASH, REPROTECT, READBACK, RECOVERY, NO_TARGET };
static const char* const target_names[] = {"copy",  "wait",      "indirect", "dma",     "game",
                                           "crash", "reprotect", "readback", "recovery"};
static enum Target target = NO_TARGET;
/* The victim's protection: no access, read-only or read-write. */
static int no_access = -1;
static int read_write;

/* The crashes a game can have. */
enum Crash {
    NULL_READ,     /* a read of address 0 */
    WILD_READ,     /* a read of unmapped memory inside the GPU's range */
    WRITE_CODE,    /* a store into the title's own code */
    EXECUTE_DATA,  /* a call into memory mapped without execute */
    ILLEGAL,       /* ud2 */
    DIVIDE_ZERO,   /* an integer division by zero */
    BREAKPOINT,    /* int3 */
    STACK_OVERFLOW,/* recursion into the stack's guard */
    HOST_COPY,     /* libc's memcpy asked to store into the title's code */
    RAISE,         /* sceKernelDebugRaiseException */
    NO_CRASH
};
static const char* const crash_kinds[] = {"nullread", "wildread",  "writecode", "executedata",
                                          "illegal",  "dividezero", "breakpoint", "stackoverflow",
                                          "hostcopy", "raise"};
static enum Crash crash = NO_CRASH;
static int on_thread;

/* The runtime's calls on a buffer the GPU wrote: out of it (write, pwrite,
 * savefile, audio, path) or into it (read, pread), and both against a GPU
 * that keeps writing (race). */
enum Readback { RB_WRITE, RB_PWRITE, RB_SAVEFILE, RB_AUDIO, RB_PATH, RB_READ, RB_PREAD, RB_RACE, RB_STORES, NO_READBACK };
static const char* const readback_calls[] = {"write", "pwrite", "savefile", "audio", "path",
                                             "read",  "pread",  "race",     "stores"};
static enum Readback readback = NO_READBACK;
static int readbacks_mode = -1;

/* Where the unreadable draw buffer of a recovery row lies. */
enum Where { W_BELOW, W_HOLE, W_STRADDLING, W_UNREADABLE, W_BELOW_BASE, W_STACK, NO_WHERE };
static const char* const where_names[] = {"below", "hole", "straddling", "unreadable", "basepage", "stack"};
static enum Where where = NO_WHERE;
#define BELOW_ADDRESS 0x7f0000000ul
#define HOLE_ADDRESS 0xf000000000ul
#define PAGES_ADDRESS 0xe000000000ul /* a read-write page, then nothing */
#define LOCKED_ADDRESS 0xe000010000ul /* a page without access */
#define BELOW_BASE_ADDRESS 0xfffffc000ul /* the page just below the console range */

static void read_row(void) {
    const int fd = sceKernelOpen("/app0/row.txt", 0, 0);
    if (fd < 0) return;
    char text[64];
    const long length = sceKernelRead(fd, text, sizeof(text));
    sceKernelClose(fd);
    if (length <= 0) return;
    long at = 0;
    for (int t = 0; t < NO_TARGET; ++t)
        if (starts(text, length, target_names[t])) {
            target = (enum Target)t;
            at = (long)text_length(target_names[t]);
        }
    while (at < length && text[at] == ' ') ++at;
    if (starts(text + at, length - at, "noaccess")) no_access = 1;
    if (starts(text + at, length - at, "readonly")) no_access = 0;
    if (starts(text + at, length - at, "readwrite")) no_access = 0, read_write = 1;
    if (target == READBACK) {
        for (int c = 0; c < NO_READBACK; ++c)
            if (starts(text + at, length - at, readback_calls[c]) &&
                at + (long)text_length(readback_calls[c]) < length &&
                text[at + text_length(readback_calls[c])] == ' ') {
                readback = (enum Readback)c;
                at += (long)text_length(readback_calls[c]) + 1;
            }
        if (at < length && text[at] >= '0' && text[at] <= '2') readbacks_mode = text[at] - '0';
        no_access = 0;
        return;
    }
    if (target == RECOVERY) {
        for (int w = 0; w < NO_WHERE; ++w)
            if (starts(text + at, length - at, where_names[w])) where = (enum Where)w;
        no_access = 0;
        return;
    }
    if (target != CRASH) return;
    for (int c = 0; c < NO_CRASH; ++c)
        if (starts(text + at, length - at, crash_kinds[c]) &&
            (at + (long)text_length(crash_kinds[c]) == length || text[at + text_length(crash_kinds[c])] == ' ')) {
            crash = (enum Crash)c;
            at += (long)text_length(crash_kinds[c]);
        }
    while (at < length && text[at] == ' ') ++at;
    on_thread = starts(text + at, length - at, "thread");
    no_access = 0;
}

static int map_memory(void) {
    memory = map_direct_block(MEMORY_SIZE, &memory_offset);
    if (memory == 0) return 1;
    victim = memory + DISPLAY_OFFSET;
    return 0;
}

/* The victim mapped again over itself, with the same direct memory (its
 * bytes stay) and the row's protection: how the game changes a page's
 * protection (the runtime waits for the GPU to be idle, or blocked on guest
 * memory, first). */
static int protect_victim(void) {
    void* address = victim;
    const int prot = no_access ? PROT_NONE : read_write ? PROT_READ_WRITE : PROT_READ_ONLY;
    return sceKernelMapDirectMemory(&address, VICTIM_BYTES, prot,
                                    MAP_FIXED, memory_offset + (long)DISPLAY_OFFSET, 0) == 0 &&
                   address == victim
               ? 0
               : 1;
}

static int wait_flip(void) {
    struct kernel_event event;
    int count = 0;
    const unsigned int timeout_us = WAIT_LIMIT_US;
    return sceKernelWaitEqueue(flip_queue, &event, 1, &count, &timeout_us) == 0 && count == 1;
}

/* Opens the display with the victim's buffer as buffer 0 and flips it: the
 * GPU side makes an image of it and watches its pages. */
static int show_victim(void) {
    video_out = sceVideoOutOpen(0xFF, 0, 0, 0);
    if (video_out < 0) return 1;
    struct buffer_attribute attribute;
    sceVideoOutSetBufferAttribute(&attribute, PIXEL_FORMAT_A8R8G8B8_SRGB, TILING_LINEAR, 0, WIDTH,
                                  HEIGHT, WIDTH);
    void* buffers[2] = {memory + DISPLAY_OFFSET, memory + DISPLAY_OFFSET + DISPLAY_SPACING};
    if (sceVideoOutRegisterBuffers(video_out, 0, buffers, 2, &attribute) != 0) return 1;
    if (sceKernelCreateEqueue(&flip_queue, "flips") != 0) return 1;
    if (sceVideoOutAddFlipEvent(flip_queue, video_out, &flip_tag) != 0) return 1;
    if (sceVideoOutSubmitFlip(video_out, 0, FLIP_MODE_VSYNC, 0) != 0 || !wait_flip()) return 1;
    return 0;
}

/* PM4 packets. */
static unsigned int* type3(unsigned int* at, unsigned int opcode, unsigned int body_dwords) {
    at[0] = 0xC0000000u | ((body_dwords - 1) << 16) | (opcode << 8);
    return at + 1;
}

static unsigned int* wait_reg_mem(unsigned int* at, const void* word, unsigned int reference) {
    const unsigned long where = (unsigned long)word;
    at = type3(at, 0x3C, 6);
    at[0] = 0x10u | 3u; /* memory, equal */
    at[1] = (unsigned int)where;
    at[2] = (unsigned int)(where >> 32);
    at[3] = reference;
    at[4] = 0xFFFFFFFFu;
    at[5] = 10;
    return at + 6;
}

static unsigned int* semaphore_wait(unsigned int* at, const void* counter) {
    const unsigned long where = (unsigned long)counter;
    at = type3(at, 0x39, 2);
    at[0] = (unsigned int)where & ~7u;
    at[1] = ((unsigned int)(where >> 32) & 0xFFu) | (7u << 29);
    return at + 2;
}

static unsigned int* indirect_buffer(unsigned int* at, const unsigned int* target_words, unsigned int dwords) {
    const unsigned long where = (unsigned long)target_words;
    at = type3(at, 0x3F, 3);
    at[0] = (unsigned int)where;
    at[1] = (unsigned int)(where >> 32) & 0xFFFFu;
    at[2] = dwords;
    return at + 3;
}

static unsigned int* write_data(unsigned int* at, volatile unsigned int* to, unsigned int value) {
    const unsigned long where = (unsigned long)to;
    at = type3(at, 0x37, 4);
    at[0] = (5u << 8) | (1u << 20); /* memory, confirmed */
    at[1] = (unsigned int)where;
    at[2] = (unsigned int)(where >> 32);
    at[3] = value;
    return at + 4;
}

/* DMA_DATA: memory to memory, or with GDS (an offset there) on a side. */
enum { DMA_MEMORY = 0, DMA_INTO_GDS = 1u << 20, DMA_OUT_OF_GDS = 1u << 29 };
static unsigned int* dma_data(unsigned int* at, unsigned int sides, const void* to, const void* from,
                              unsigned int bytes) {
    const unsigned long source = (unsigned long)from, destination = (unsigned long)to;
    at = type3(at, 0x50, 6);
    at[0] = sides;
    at[1] = (unsigned int)source;
    at[2] = (unsigned int)(source >> 32);
    at[3] = (unsigned int)destination;
    at[4] = (unsigned int)(destination >> 32);
    at[5] = bytes;
    return at + 6;
}

static unsigned int* dma_copy(unsigned int* at, const void* to, const void* from, unsigned int bytes) {
    return dma_data(at, DMA_MEMORY, to, from, bytes);
}

static unsigned int* eop_fence(unsigned int* at, volatile unsigned int* to, unsigned int value) {
    const unsigned long where = (unsigned long)to;
    at = type3(at, 0x47, 5);
    at[0] = 0x14u | (5u << 8);
    at[1] = (unsigned int)where;
    at[2] = (unsigned int)(where >> 32) | (1u << 29); /* 32-bit data */
    at[3] = value;
    at[4] = 0;
    return at + 5;
}

/* The packets the row puts before each queue's fence. */
static unsigned int* row_packets(unsigned int* at, int compute) {
    switch (target) {
    case WAIT:
        at = wait_reg_mem(at, victim + V_WAITED, 1);
        return semaphore_wait(at, victim + V_SEMAPHORE);
    case INDIRECT:
        return indirect_buffer(at, (const unsigned int*)(victim + (compute ? V_ASC_IB : V_GFX_IB)), 5);
    case DMA: {
        char* scratch = memory + SCRATCH_OFFSET + (compute ? 0x80 : 0);
        if (no_access) return dma_copy(at, scratch, victim + V_DMA + (compute ? 0x40 : 0), 64);
        return dma_copy(at, victim + V_DMA + (compute ? 0x40 : 0), memory + SCRATCH_OFFSET + 0x100, 64);
    }
    default:
        return at;
    }
}

/* What the victim holds for the row before it is protected: waits that only
 * a skipped packet passes without access, and that reading passes when
 * read-only; indirect buffers that write their own fence; DMA bytes. */
static void fill_victim(void) {
    *(volatile unsigned int*)(victim + V_WAITED) = no_access ? 0 : 1;
    /* Both queues wait on the semaphore: a writable one is taken twice. */
    *(volatile unsigned long*)(victim + V_SEMAPHORE) = no_access ? 0 : read_write ? 2 : 1;
    for (int i = 0; i < 0x80; ++i) victim[V_DMA + i] = 0x5A;
    victim[V_NEWLINE] = '\n';
    write_data((unsigned int*)(victim + V_GFX_IB), fence(F_GFX_IB), 0x1Bu);
    write_data((unsigned int*)(victim + V_ASC_IB), fence(F_ASC_IB), 0x1Cu);
    for (int i = 0; i < 0x100; ++i) (memory + SCRATCH_OFFSET)[i] = 0;
    for (int i = 0; i < 0x80; ++i) (memory + SCRATCH_OFFSET + 0x100)[i] = (char)0xA5;
    for (int i = 0; i < FENCES; ++i) *fence(i) = 0;
}

static int wait_fence(volatile unsigned int* address, unsigned int value) {
    return wait_word(address, value, WAIT_LIMIT_US, POLL_US);
}

/* Both queues run the row's packets, then their fences; 0, or the bits. */
static int run_queues(void) {
    unsigned int* dcb = (unsigned int*)(memory + DCB_OFFSET);
    unsigned int* at = eop_fence(row_packets(dcb, 0), fence(F_GFX), DONE);
    const unsigned int* dcbs[1] = {dcb};
    unsigned int sizes[1] = {(unsigned int)(at - dcb) * 4};
    if (sceGnmSubmitCommandBuffers(1, dcbs, sizes, 0, 0) != 0 || sceGnmSubmitDone() != 0) return 1;
    unsigned int* ring = (unsigned int*)(memory + RING_OFFSET);
    unsigned int* read_pointer = ring + RING_DWORDS;
    const int vqid = sceGnmMapComputeQueue(0, 0, ring, RING_DWORDS, read_pointer);
    if (vqid <= 0) return 1;
    at = write_data(row_packets(ring, 1), fence(F_ASC), DONE);
    sceGnmDingDong((unsigned int)vqid, (unsigned int)(at - ring));
    int status = 0;
    if (!wait_fence(fence(F_GFX), DONE) || !wait_fence(fence(F_ASC), DONE)) status |= 4;
    if (target == INDIRECT) {
        /* Read-only command memory is read; inaccessible is not. */
        const unsigned int want_gfx = no_access ? 0 : 0x1Bu, want_asc = no_access ? 0 : 0x1Cu;
        if (!no_access && (!wait_fence(fence(F_GFX_IB), 0x1Bu) || !wait_fence(fence(F_ASC_IB), 0x1Cu)))
            status |= 4;
        if (*fence(F_GFX_IB) != want_gfx || *fence(F_ASC_IB) != want_asc) status |= 8;
    }
    if (target == DMA) {
        /* Nothing copied out of an inaccessible page or into a read-only
         * one; into a writable one the copy lands. */
        const char* checked = no_access ? memory + SCRATCH_OFFSET : victim + V_DMA;
        const char want = no_access ? 0 : read_write ? (char)0xA5 : 0x5A;
        for (int i = 0; i < (no_access ? 0x100 : 0x80); ++i)
            if (checked[i] != want) status |= read_write ? 32 : 8;
    }
    return status;
}

/* The graphics queue calls a draw buffer it cannot read, then writes its
 * fence: 0 once the fence is there (and, straddling, the buffer's packet
 * before the hole ran), else the status bits. */
static int submit_and_wait(unsigned int* dcb, unsigned int* at, volatile unsigned int* done, unsigned int value);
static volatile unsigned long stack_words;
static volatile int stack_go;
/* Puts a WRITE_DATA of its argument on its own stack, tells where, and
 * waits to be let go. */
static void* stack_owner(void* argument) {
    unsigned int words[16];
    write_data(words, fence(F_GFX_IB), (unsigned int)(unsigned long)argument);
    stack_words = (unsigned long)words;
    while (!stack_go) sceKernelUsleep(50);
    return 0;
}
static int stack_buffer(unsigned int value, unsigned long* at) {
    void* thread = 0;
    stack_words = 0;
    stack_go = 0;
    *fence(F_GFX_IB) = 0;
    if (scePthreadCreate(&thread, 0, stack_owner, (void*)(unsigned long)value, "stack owner") != 0) return 1;
    while (stack_words == 0) sceKernelUsleep(50);
    *at = stack_words;
    unsigned int* dcb = (unsigned int*)(memory + DCB_OFFSET);
    *fence(F_GFX) = 0;
    int status = submit_and_wait(dcb, indirect_buffer(dcb, (const unsigned int*)*at, 5), fence(F_GFX), DONE);
    if (*fence(F_GFX_IB) != value) status |= 32;
    stack_go = 1;
    scePthreadJoin(thread, 0);
    return status;
}
static int stack_recovery(void) {
    unsigned long first = 0, second = 0;
    int status = stack_buffer(0x2Bu, &first);
    /* The joined thread's stack: given back. */
    unsigned int* dcb = (unsigned int*)(memory + DCB_OFFSET);
    *fence(F_GFX) = 0;
    *fence(F_GFX_IB) = 0;
    status |= submit_and_wait(dcb, indirect_buffer(dcb, (const unsigned int*)first, 5), fence(F_GFX), DONE);
    if (*fence(F_GFX_IB) != 0) status |= 64;
    status |= stack_buffer(0x3Bu, &second);
    print(second == first ? "fault title: recovery stack: the second stack lies where the first did\n"
                          : "fault title: recovery stack: the second stack lies elsewhere\n");
    return status;
}

static int recovery(void) {
    if (where == W_STACK) return stack_recovery();
    long offset = -1;
    const unsigned long pool = sceKernelGetDirectMemorySize();
    if (sceKernelAllocateDirectMemory(0, (long)pool, 0x8000, 0x4000, 0, &offset) != 0) return 1;
    void* page = (void*)PAGES_ADDRESS;
    void* locked = (void*)LOCKED_ADDRESS;
    if (sceKernelMapDirectMemory(&page, 0x4000, PROT_READ_WRITE, MAP_FIXED, offset, 0) != 0 ||
        sceKernelMapDirectMemory(&locked, 0x4000, PROT_NONE, MAP_FIXED, offset + 0x4000, 0) != 0)
        return 1;
    /* The straddling buffer: its last packet (5 words) ends the page. */
    unsigned int* straddling = (unsigned int*)(PAGES_ADDRESS + 0x4000 - 20);
    write_data(straddling, fence(F_GFX_IB), 0x1Bu);
    const unsigned long bases[] = {BELOW_ADDRESS, HOLE_ADDRESS, (unsigned long)straddling, LOCKED_ADDRESS,
                                   BELOW_BASE_ADDRESS};
    for (int i = 0; i < FENCES; ++i) *fence(i) = 0;
    unsigned int* dcb = (unsigned int*)(memory + DCB_OFFSET);
    unsigned int* at = indirect_buffer(dcb, (const unsigned int*)bases[where], where == W_STRADDLING ? 5 + 16 : 32);
    const int status = submit_and_wait(dcb, at, fence(F_GFX), DONE);
    if (where == W_STRADDLING && *fence(F_GFX_IB) != 0x1Bu) return status | 32;
    return status;
}

/* The runtime's copies into and out of the victim, and the memory calls'
 * answers stored there. */
static int copies(void) {
    int status = 0;
    const int fd = sceKernelOpen("/app0/row.txt", 0, 0);
    if (fd < 0) return 1;
    const long read = sceKernelRead(fd, victim + V_READ_INTO, 1);
    if (read_write ? read != 1 || victim[V_READ_INTO] != 'c' : (int)read != KERNEL_FAULT) status |= 2;
    sceKernelClose(fd);
    const long written = sceKernelWrite(1, victim + V_NEWLINE, 1);
    if (no_access ? (int)written != KERNEL_FAULT : written != 1) status |= 2;

    /* Answers stored into the victim: the code of a forbidden store, or
     * the answer itself. */
    long* offset = (long*)(victim + V_ANSWERS);
    void** address = (void**)(victim + V_ANSWERS + 8);
    int* processed = (int*)(victim + V_ANSWERS + 16);
    char* info = victim + V_ANSWERS + 0x40;
    const int want = read_write ? 0 : KERNEL_FAULT;
    const unsigned long pool = sceKernelGetDirectMemorySize();
    if (sceKernelAllocateDirectMemory(0, (long)pool, 0x4000, 0x4000, 0, offset) != want) status |= 2;
    if (read_write && sceKernelReleaseDirectMemory(*offset, 0x4000) != 0) status |= 2;
    if (read_write) *address = 0;
    if (sceKernelMapNamedFlexibleMemory(address, 0x4000, 3, 0, "answer") != want) status |= 2;
    if (read_write && (*address == 0 || sceKernelMunmap(*address, 0x4000) != 0)) status |= 2;
    if (sceKernelVirtualQuery(victim, 0, info, 72) != want) status |= 2;
    if (read_write && *(void**)info != victim) status |= 2;
    struct batch_entry entry = {(unsigned long)(memory + SCRATCH_OFFSET), 0, 0x4000, PROT_READ_WRITE, 0, 0, 2};
    if (sceKernelBatchMap(&entry, 1, processed) != want) status |= 2;
    if (read_write && *processed != 1) status |= 2;
    return status;
}

/* The game sets the victim's protection again (to what it is, through a
 * batch), stores into it, and the GPU copies it out: the copy must see the
 * store. */
/* A DMA copy on the graphics queue from the command buffer at `dcb`, and
 * the fence `value` written into `done` behind it: 0 once the fence is
 * there, else the status bits. */
static int submit_and_wait(unsigned int* dcb, unsigned int* at, volatile unsigned int* done, unsigned int value) {
    at = eop_fence(at, done, value);
    const unsigned int* dcbs[1] = {dcb};
    unsigned int sizes[1] = {(unsigned int)(at - dcb) * 4};
    if (sceGnmSubmitCommandBuffers(1, dcbs, sizes, 0, 0) != 0 || sceGnmSubmitDone() != 0) return 1;
    return wait_fence(done, value) ? 0 : 4;
}

static int gpu_copy(unsigned int* dcb, volatile unsigned int* done, void* to, const void* from, unsigned int bytes,
                    unsigned int value) {
    return submit_and_wait(dcb, dma_copy(dcb, to, from, bytes), done, value);
}

/* The same copy by way of GDS: the GPU side writes the destination on the
 * GPU, so it holds it as GPU-written. */
static int gpu_write(unsigned int* dcb, volatile unsigned int* done, void* to, const void* from, unsigned int bytes,
                     unsigned int value) {
    unsigned int* at = dma_data(dcb, DMA_INTO_GDS, 0, from, bytes);
    return submit_and_wait(dcb, dma_data(at, DMA_OUT_OF_GDS, to, 0, bytes), done, value);
}

static int store_and_copy(char value, unsigned int round) {
    for (int i = 0; i < 0x80; ++i) victim[V_DMA + i] = value;
    const int status = gpu_copy((unsigned int*)(memory + DCB_OFFSET), fence(F_GFX), memory + SCRATCH_OFFSET,
                                victim + V_DMA, 64, DONE + round);
    if (status != 0) return status;
    for (int i = 0; i < 64; ++i)
        if ((memory + SCRATCH_OFFSET)[i] != value) return 32;
    return 0;
}

static int reprotect(void) {
    int status = 0;
    for (unsigned int round = 0; round < 4 && status == 0; ++round) {
        struct batch_entry entry = {(unsigned long)victim, 0, VICTIM_BYTES, PROT_READ_WRITE, 0, 0, 2};
        int processed = 0;
        if (round % 2 == 0 && (sceKernelBatchMap(&entry, 1, &processed) != 0 || processed != 1)) return 2;
        status = store_and_copy((char)(0x70 + round), round);
        if (status == 0 && sceVideoOutSubmitFlip(video_out, 0, FLIP_MODE_VSYNC, 10 + round) != 0) return 1;
        if (status == 0 && !wait_flip()) return 1;
        if (status == 0) status = store_and_copy((char)(0x60 + round), 100 + round);
    }
    return status;
}

/* ---- readback: the runtime's calls on a buffer the GPU wrote ---- */
#define GPU_BYTES 0x100u  /* the GPU writes [0, 0x100) of the buffer */
#define INTO_AT 0x80u     /* the calls into it write [0x80, 0xC0): between GPU bytes */
#define INTO_BYTES 0x40u
#define RACE_AT 0x800u    /* the race's calls: in the 4 KiB page of the GPU's bytes */
#define RACE_GPU_BYTES 0x40u
#define RACE_ROUNDS 300u
#define RACE_LIMIT_US 60000000ul
#define AUDIO_BYTES 512u  /* the audio call's buffer: the GPU's bytes and the game's after them */
#define STALE ((char)0xEE) /* the buffer as the game filled it */
#define SAVE_USER 1

static char* written; /* the buffer the GPU writes */
static char* copied;  /* the GPU's copy of it */

static const char* gpu_source(void) { return memory + GPU_SOURCE_OFFSET; }

/* What the GPU copies: a path the title can open, then a pattern. */
static void fill_gpu_source(void) {
    static const char path[] = "/app0/row.txt";
    char* source = memory + GPU_SOURCE_OFFSET;
    for (unsigned int i = 0; i < GPU_BYTES; ++i) source[i] = (char)(i * 13u + 7u);
    for (unsigned int i = 0; i < sizeof(path); ++i) source[i] = path[i];
}

/* The file bytes the calls into the buffer bring. */
static char file_byte(unsigned int i) { return (char)(0x30u + i % 61u); }

/* What the game must see of the GPU's bytes: the GPU's with readbacks;
 * without, what it saw right after the GPU wrote them. */
static char game_view[GPU_BYTES];
static char gpu_byte(unsigned int i) {
    if (i >= GPU_BYTES) return STALE;
    return readbacks_mode == 0 ? game_view[i] : gpu_source()[i];
}

/* The GPU writes its first `bytes` bytes into the buffer. Without
 * readbacks a load changes nothing: what the game sees then is what it
 * must see after the calls. */
static int first_gpu_write(unsigned int bytes) {
    const int status = gpu_write((unsigned int*)(memory + DCB_OFFSET), fence(F_GFX), written, gpu_source(), bytes,
                                 DONE + 1);
    if (readbacks_mode == 0)
        for (unsigned int i = 0; i < GPU_BYTES; ++i) game_view[i] = ((volatile char*)written)[i];
    return status;
}

/* Status 64 unless `seen` holds `count` bytes equal to the game's own loads
 * of the buffer at `at` and to what the mode makes of the GPU's bytes. */
static int same_as_game(const char* seen, unsigned int at, unsigned int count) {
    int status = 0;
    for (unsigned int i = 0; i < count; ++i)
        if (seen[i] != ((volatile const char*)written)[at + i] || seen[i] != gpu_byte(at + i)) status = 64;
    return status;
}

/* A new file of /temp0 open for reading and writing. */
static int temp_file(const char* path) { return sceKernelOpen(path, 0x602, 0666); }

static int mount_save(struct save_mount_result* mounted) {
    struct save_mount2 request;
    char* raw = (char*)&request;
    for (unsigned long i = 0; i < sizeof(request); ++i) raw[i] = 0;
    request.user_id = SAVE_USER;
    request.dir_name = "READBACK";
    request.mode = 0x20; /* create when missing */
    return sceSaveDataInitialize3(0) == 0 && sceSaveDataMount2(&request, mounted) == 0 ? 0 : 1;
}

/* The runtime reads the GPU's bytes for the game: the bytes it passes on
 * (a file, a save file, a sound buffer) must be those the game's loads see
 * after it; a path among them opens the file it names. */
static int out_of_written(void) {
    static char audio[AUDIO_BYTES];
    char seen[GPU_BYTES];
    for (unsigned int i = 0; i < GPU_BYTES; ++i) seen[i] = 0;
    int status = 0;
    switch (readback) {
    case RB_WRITE:
    case RB_PWRITE: {
        const int fd = temp_file("/temp0/readback.bin");
        if (fd < 0) return 1;
        const long at = readback == RB_WRITE ? 0 : 0x10;
        const long put = readback == RB_WRITE ? sceKernelWrite(fd, written, GPU_BYTES)
                                              : sceKernelPwrite(fd, written, GPU_BYTES, at);
        if (put != GPU_BYTES || sceKernelPread(fd, seen, GPU_BYTES, at) != GPU_BYTES) status |= 64;
        sceKernelClose(fd);
        break;
    }
    case RB_SAVEFILE: {
        struct save_mount_result mounted;
        if (mount_save(&mounted) != 0) return 1;
        char path[64];
        append(append(path, mounted.mount_point), "/readback.bin");
        int fd = sceKernelOpen(path, 0x601, 0600); /* write, create, truncate */
        if (fd < 0) return 1;
        if (sceKernelWrite(fd, written, GPU_BYTES) != GPU_BYTES) status |= 64;
        if (sceKernelClose(fd) != 0) status |= 2;
        fd = sceKernelOpen(path, 0, 0);
        if (fd < 0 || sceKernelRead(fd, seen, GPU_BYTES) != GPU_BYTES) status |= 64;
        if (fd >= 0) sceKernelClose(fd);
        if (sceSaveDataUmount(mounted.mount_point) != 0) status |= 2;
        break;
    }
    case RB_AUDIO: {
        /* One buffer of 256 mono 16-bit samples: the runtime takes it into
         * its own memory and, with KS_AUDIO_DUMP set by the test, writes it
         * to "/temp0/audio.port0.1ch.s16" unchanged (full volume). */
        const int port = sceAudioOutInit() == 0 ? sceAudioOutOpen(255, 0, 0, 256, 48000, 0) : -1;
        if (port < 0) return 1;
        if (sceAudioOutOutput(port, written) != 256) status |= 64;
        if (sceAudioOutClose(port) != 0) status |= 2;
        const int fd = sceKernelOpen("/temp0/audio.port0.1ch.s16", 0, 0);
        if (fd < 0 || sceKernelRead(fd, audio, AUDIO_BYTES) != AUDIO_BYTES) status |= 64;
        if (fd >= 0) sceKernelClose(fd);
        return status | same_as_game(audio, 0, AUDIO_BYTES);
    }
    case RB_PATH: {
        /* The GPU's bytes start with a path: it opens with readbacks; the
         * game's own bytes name nothing. */
        const int fd = sceKernelOpen(written, 0, 0);
        if ((fd >= 0) != (readbacks_mode != 0)) status |= 64;
        if (fd >= 0) sceKernelClose(fd);
        return status | (same(written, gpu_source(), 14) != (readbacks_mode != 0) ? 64 : 0);
    }
    default:
        return 1;
    }
    return status | same_as_game(seen, 0, GPU_BYTES);
}

/* The runtime writes file bytes into the middle of the GPU's bytes: the
 * game's loads see them there and the GPU's bytes (as the mode has them)
 * around them, and so does a GPU copy of the buffer. */
static int into_written(void) {
    char bytes[INTO_BYTES];
    for (unsigned int i = 0; i < INTO_BYTES; ++i) bytes[i] = file_byte(i);
    int fd = temp_file("/temp0/readback_in.bin");
    if (fd < 0 || sceKernelWrite(fd, bytes, INTO_BYTES) != INTO_BYTES) return 1;
    sceKernelClose(fd);
    fd = sceKernelOpen("/temp0/readback_in.bin", 0, 0);
    if (fd < 0) return 1;
    int status = 0;
    char* into = written + INTO_AT;
    switch (readback) {
    case RB_READ:
        if (sceKernelRead(fd, into, INTO_BYTES) != INTO_BYTES) status |= 64;
        break;
    case RB_PREAD:
        if (sceKernelPread(fd, into, INTO_BYTES, 0) != INTO_BYTES) status |= 64;
        break;
    default:
        status |= 1;
    }
    sceKernelClose(fd);
    /* The game's loads, then the GPU's copy (which only readbacks let the
     * game see). */
    for (int pass = 0; pass < (readbacks_mode == 0 ? 1 : 2); ++pass) {
        const volatile char* seen = written;
        if (pass == 1) {
            status |= gpu_copy((unsigned int*)(memory + DCB_OFFSET), fence(F_GFX), copied, written, GPU_BYTES, DONE + 2);
            seen = copied;
        }
        for (unsigned int i = 0; i < GPU_BYTES; ++i) {
            const char want = i >= INTO_AT && i < INTO_AT + INTO_BYTES ? file_byte(i - INTO_AT) : gpu_byte(i);
            if (seen[i] != want) status |= 64;
        }
    }
    return status;
}

/* The race: the GPU writes the buffer's first bytes again and again, at
 * least RACE_ROUNDS times and until the calls made RACE_ROUNDS rounds (or
 * for at most RACE_LIMIT_US). */
static volatile int calls_done, gpu_done;
static volatile unsigned int gpu_rounds;
static void* race_gpu(void* argument) {
    unsigned long status = 0;
    const unsigned long start = sceKernelGetProcessTime();
    for (unsigned int round = 1; status == 0 && (round <= RACE_ROUNDS || !calls_done); ++round) {
        status = (unsigned long)gpu_write((unsigned int*)(memory + RACE_DCB_OFFSET), fence(F_ASC), written,
                                          gpu_source(), RACE_GPU_BYTES, DONE + 10 + round);
        gpu_rounds = round;
        if (sceKernelGetProcessTime() - start > RACE_LIMIT_US) status |= 4;
    }
    *(unsigned long*)argument = status;
    gpu_done = 1;
    return 0;
}

/* Meanwhile the runtime reads a file into the same page, writes the file
 * bytes back out of it, and writes the GPU's bytes out: every call whole,
 * every byte the game's. */
static int race(void) {
    char bytes[INTO_BYTES];
    for (unsigned int i = 0; i < INTO_BYTES; ++i) bytes[i] = file_byte(i);
    const int in = temp_file("/temp0/readback_in.bin");
    const int out = temp_file("/temp0/readback_out.bin");
    if (in < 0 || out < 0 || sceKernelWrite(in, bytes, INTO_BYTES) != INTO_BYTES) return 1;
    /* The GPU's first round lands before the calls start. */
    int status = first_gpu_write(RACE_GPU_BYTES);
    if (status != 0) return status;
    unsigned long gpu_status = 0;
    void* thread = 0;
    if (scePthreadCreate(&thread, 0, race_gpu, &gpu_status, "gpu writer") != 0) return 1;
    /* Rounds that went wrong, by call: the read into the page, the write
     * of those bytes back out, the write of the GPU's bytes. */
    unsigned long rounds = 0, wrong[3] = {0, 0, 0};
    char seen[INTO_BYTES];
    while ((rounds < RACE_ROUNDS || gpu_rounds < RACE_ROUNDS) && !gpu_done) {
        int bad = sceKernelPread(in, written + RACE_AT, INTO_BYTES, 0) != INTO_BYTES;
        for (unsigned int i = 0; i < INTO_BYTES; ++i)
            if (((volatile char*)written)[RACE_AT + i] != file_byte(i)) bad = 1;
        wrong[0] += (unsigned long)bad;
        bad = sceKernelPwrite(out, written + RACE_AT, INTO_BYTES, 0) != INTO_BYTES ||
              sceKernelPread(out, seen, INTO_BYTES, 0) != INTO_BYTES || !same(seen, bytes, INTO_BYTES);
        wrong[1] += (unsigned long)bad;
        bad = sceKernelPwrite(out, written, RACE_GPU_BYTES, INTO_BYTES) != RACE_GPU_BYTES ||
              sceKernelPread(out, seen, RACE_GPU_BYTES, INTO_BYTES) != RACE_GPU_BYTES;
        for (unsigned int i = 0; i < RACE_GPU_BYTES; ++i)
            if (seen[i] != gpu_byte(i)) bad = 1;
        wrong[2] += (unsigned long)bad;
        ++rounds;
    }
    calls_done = 1;
    scePthreadJoin(thread, 0);
    sceKernelClose(in);
    sceKernelClose(out);
    char line[192];
    char* at = decimal(append(line, "fault title: readback race: "), rounds);
    at = decimal(append(at, " rounds beside "), gpu_rounds);
    at = decimal(append(at, " GPU writes; went wrong: read into the page "), wrong[0]);
    at = decimal(append(at, ", its bytes written out "), wrong[1]);
    at = decimal(append(at, ", the GPU's bytes written out "), wrong[2]);
    append(at, "\n");
    print(line);
    const unsigned long failed = wrong[0] + wrong[1] + wrong[2];
    return status | (int)gpu_status | (failed != 0 ? 64 : 0) | (rounds == 0 ? 1 : 0);
}

/* ---- stores: game threads storing into a watched display page ---- */
#define STORE_THREADS 32u
#define STORE_BURSTS 6u
#define STORE_PAUSE_US 1500000u /* between bursts: longer than a second */
#define STORE_WORDS 8u          /* each thread's words, stored one after the other */
#define STORES_AT 0x400ul       /* the threads' words, in the victim's first 4 KiB page */
#define STORE_GPU_AT 0x800ul    /* the GPU's bytes there */
#define STORE_PREAD_AT 0xC00ul  /* the runtime's pread into it */
#define STORE_GPU_BYTES 0x40u

static volatile unsigned int store_ready, store_go, stores_done;

static unsigned int store_value(unsigned int burst, unsigned int thread, unsigned int word) {
    return 0x5000000u | burst << 16 | thread << 8 | word;
}

/* Each burst: waits (sleeping) until the burst is near, then spins until it
 * starts, so that the threads store at once; every thread's first store is
 * one instruction at one address in every burst. */
static void* storer(void* argument) {
    const unsigned int thread = (unsigned int)(unsigned long)argument;
    volatile unsigned int* words = (volatile unsigned int*)(victim + STORES_AT) + thread * STORE_WORDS;
    for (unsigned int burst = 1; burst <= STORE_BURSTS; ++burst) {
        while (store_ready < burst) sceKernelUsleep(1000);
        while (store_go < burst) __builtin_ia32_pause();
        for (unsigned int word = 0; word < STORE_WORDS; ++word) words[word] = store_value(burst, thread, word);
        __atomic_fetch_add(&stores_done, 1u, __ATOMIC_ACQ_REL);
    }
    return 0;
}

/* Per burst: the GPU writes its bytes into the page and the title flips the
 * victim's buffer (the GPU side holds the page as GPU-written and as part of
 * the displayed image), then the threads store and the runtime reads a file
 * into the page. Counts what went wrong and prints the counts. */
static int stores(void) {
    char bytes[INTO_BYTES];
    for (unsigned int i = 0; i < INTO_BYTES; ++i) bytes[i] = file_byte(i);
    const int fd = temp_file("/temp0/stores_in.bin");
    if (fd < 0 || sceKernelWrite(fd, bytes, INTO_BYTES) != INTO_BYTES) return 1;
    void* threads[STORE_THREADS];
    for (unsigned int t = 0; t < STORE_THREADS; ++t)
        if (scePthreadCreate(&threads[t], 0, storer, (void*)(unsigned long)t, "storer") != 0) return 1;
    char* const gpu_bytes = victim + STORE_GPU_AT;
    volatile unsigned int* const words = (volatile unsigned int*)(victim + STORES_AT);
    int status = 0;
    unsigned long lost = 0, pread_failed = 0, pread_wrong = 0, gpu_wrong = 0;
    for (unsigned int burst = 1; burst <= STORE_BURSTS && status == 0; ++burst) {
        if (burst > 1) sceKernelUsleep(STORE_PAUSE_US);
        status |= gpu_write((unsigned int*)(memory + DCB_OFFSET), fence(F_GFX), gpu_bytes, gpu_source(),
                            STORE_GPU_BYTES, DONE + 20 + burst);
        if (readbacks_mode == 0)
            for (unsigned int i = 0; i < STORE_GPU_BYTES; ++i) game_view[i] = ((volatile char*)gpu_bytes)[i];
        if (sceVideoOutSubmitFlip(video_out, 0, FLIP_MODE_VSYNC, 20 + burst) != 0 || !wait_flip()) status |= 1;
        if (status != 0) break;
        store_ready = burst;
        sceKernelUsleep(20000);
        store_go = burst;
        const long read = sceKernelPread(fd, victim + STORE_PREAD_AT, INTO_BYTES, 0);
        if (read != INTO_BYTES) ++pread_failed;
        if (!wait_word(&stores_done, burst * STORE_THREADS, WAIT_LIMIT_US, POLL_US)) status |= 4;
        for (unsigned int t = 0; t < STORE_THREADS; ++t)
            for (unsigned int w = 0; w < STORE_WORDS; ++w)
                if (words[t * STORE_WORDS + w] != store_value(burst, t, w)) ++lost;
        if (read == INTO_BYTES && !same((const char*)victim + STORE_PREAD_AT, bytes, INTO_BYTES)) ++pread_wrong;
        for (unsigned int i = 0; i < STORE_GPU_BYTES; ++i)
            if (((volatile char*)gpu_bytes)[i] != gpu_byte(i)) {
                ++gpu_wrong;
                break;
            }
    }
    /* Threads still waiting for a burst that never came are let go. */
    store_ready = store_go = STORE_BURSTS;
    for (unsigned int t = 0; t < STORE_THREADS; ++t) scePthreadJoin(threads[t], 0);
    sceKernelClose(fd);
    char line[224];
    char* at = decimal(append(line, "fault title: readback stores: "), STORE_BURSTS);
    at = decimal(append(at, " bursts of "), STORE_THREADS);
    at = decimal(append(at, " threads; lost stores "), lost);
    at = decimal(append(at, ", preads failed "), pread_failed);
    at = decimal(append(at, ", pread bytes wrong "), pread_wrong);
    at = decimal(append(at, ", GPU bytes wrong "), gpu_wrong);
    append(at, "\n");
    print(line);
    return status | (lost + pread_failed + pread_wrong + gpu_wrong != 0 ? 64 : 0);
}

/* The GPU writes its bytes into the buffer (the game's own bytes there are
 * STALE), then the row's call. */
static int readbacks(void) {
    written = memory + WRITTEN_OFFSET;
    copied = memory + COPIED_OFFSET;
    for (unsigned int i = 0; i < 0x4000; ++i) written[i] = STALE;
    for (unsigned int i = 0; i < GPU_BYTES; ++i) copied[i] = 0;
    if (readback == RB_RACE) return race();
    if (readback == RB_STORES) return stores();
    const int status = first_gpu_write(GPU_BYTES);
    if (status != 0) return status;
    return readback >= RB_READ ? into_written() : out_of_written();
}

/* ---- crashes ---- */
static volatile int zero;
static volatile unsigned long wild = 0xF000000000ul; /* below 1 TiB, mapped by nobody */
static int recurse(int depth) {
    volatile char frame[4096];
    frame[0] = (char)depth;
    return recurse(depth + 1) + frame[0];
}

static void crash_now(void) {
    print("fault title: game access\n");
    switch (crash) {
    case NULL_READ: (void)*(volatile int*)(unsigned long)zero; break;
    case WILD_READ: (void)*(volatile int*)wild; break;
    case WRITE_CODE: *(volatile unsigned char*)(void*)crash_now = 0xC3; break;
    case EXECUTE_DATA: ((void (*)(void))(memory + SCRATCH_OFFSET))(); break;
    case ILLEGAL: __builtin_trap();
    case DIVIDE_ZERO: zero = 7 / zero; break;
    case BREAKPOINT: __asm__ volatile("int3"); break;
    case STACK_OVERFLOW: zero = recurse(0); break;
    case HOST_COPY: memcpy((void*)crash_now, victim, 16); break;
    case RAISE: sceKernelDebugRaiseException(0x1234, 0); break;
    default: break;
    }
}

static void* crash_thread(void* argument) {
    (void)argument;
    crash_now();
    return 0;
}

/* With a flip on its way, the crash on the row's thread; returns only when
 * the process went on (it must not). */
static int crash_game(void) {
    memory[SCRATCH_OFFSET] = (char)0xC3; /* a ret, should the call run */
    if (sceVideoOutSubmitFlip(video_out, 1, FLIP_MODE_VSYNC, 2) != 0) return 1;
    if (!on_thread) {
        crash_now();
        return 16;
    }
    void* thread = 0;
    if (scePthreadCreate(&thread, 0, crash_thread, 0, "crasher") != 0) return 1;
    scePthreadJoin(thread, 0);
    return 16;
}

static void report(const char* what, unsigned long microseconds) {
    char line[128];
    char* at = append(line, "fault title: ");
    at = append(at, target_names[target]);
    at = append(at, target == CRASH || target == READBACK || target == RECOVERY ? " "
                    : no_access                                                 ? " noaccess: "
                    : read_write                                                ? " readwrite: "
                                                                                : " readonly: ");
    if (target == RECOVERY) at = append(append(at, where < NO_WHERE ? where_names[where] : "?"), ": ");
    if (target == READBACK) {
        at = append(at, readback < NO_READBACK ? readback_calls[readback] : "?");
        at = decimal(append(at, " "), (unsigned long)readbacks_mode);
        at = append(at, ": ");
    }
    if (target == CRASH) {
        at = append(at, crash < NO_CRASH ? crash_kinds[crash] : "?");
        at = append(at, on_thread ? " thread: " : " main: ");
    }
    at = append(at, what);
    at = append(at, " in ");
    at = decimal(at, microseconds);
    append(at, " us\n");
    print(line);
}

void _start(const unsigned long* arguments, void (*process_finalizer)(void)) {
    (void)arguments;
    (void)process_finalizer;
    _init_env();
    read_row();
    if (target == NO_TARGET || no_access < 0 || (target == CRASH && crash == NO_CRASH) ||
        (target == READBACK && (readback == NO_READBACK || readbacks_mode < 0)) ||
        (target == RECOVERY && where == NO_WHERE) || map_memory() != 0)
        exit(1);
    if (target == RECOVERY) {
        const unsigned long start = sceKernelGetProcessTime();
        const int status = recovery();
        report(status == 0 ? "as it must be" : "went wrong", sceKernelGetProcessTime() - start);
        exit(status);
    }
    fill_victim();
    fill_gpu_source();
    if (show_victim() != 0) exit(1);
    if (target == READBACK) {
        const unsigned long start = sceKernelGetProcessTime();
        const int status = readbacks();
        report(status == 0 ? "as it must be" : "went wrong", sceKernelGetProcessTime() - start);
        exit(status);
    }
    /* Flipped again under its new protection: the GPU side watches the page
     * once more, so the access meets the watchers' protection and the
     * game's at once. */
    if (protect_victim() != 0 || sceVideoOutSubmitFlip(video_out, 0, FLIP_MODE_VSYNC, 1) != 0 ||
        !wait_flip())
        exit(1);
    const unsigned long start = sceKernelGetProcessTime();
    int status = 0;
    switch (target) {
    case COPY:
        status = copies();
        break;
    case WAIT:
    case INDIRECT:
    case DMA:
        status = run_queues();
        break;
    case GAME:
        print("fault title: game access\n");
        if (no_access) {
            (void)*(volatile unsigned int*)(victim + V_WAITED);
        } else {
            *(volatile unsigned int*)(victim + V_WAITED) = 2;
        }
        /* A store the protection allows lands; one it forbids never returns. */
        status = !read_write ? 16 : *(volatile unsigned int*)(victim + V_WAITED) == 2 ? 0 : 32;
        break;
    case CRASH:
        status = crash_game();
        break;
    case REPROTECT:
        status = reprotect();
        break;
    default:
        break;
    }
    report(status == 0 ? "as it must be" : "went wrong", sceKernelGetProcessTime() - start);
    exit(status);
}
