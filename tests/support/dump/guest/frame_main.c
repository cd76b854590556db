/* The frame title: a game's frame loop on the GPU library. Its command
 * buffers, shaders, vertex and colour buffers, tiled texture, fences and
 * display buffers live in mapped direct memory. Each frame it writes a
 * default state, a compute dispatch that writes the quad's colour buffer, a
 * clear draw and a textured, vertex-coloured quad into one of its two
 * display buffers (frame_commands.h; the scene is frame_scene.h), and an
 * end-of-pipe fence, submits them with a flip (both flip calls, in turn),
 * ends the frame, waits on its event queue for the flip event and polls the
 * fence. After its frames it shows a frame written by the CPU, flips an
 * index nobody registered and a buffer in a format the display cannot show,
 * prints its mean flip-to-flip time, and leaves through libc's exit with a
 * status whose bits name the checks that failed (0: all passed):
 *     1  direct memory allocated and mapped
 *     2  video out opened, display buffers registered, flip event added
 *     4  the writers filled their reserved space
 *     8  a plain submission's end-of-pipe fence was written
 *    16  each frame's submission with a flip and the frame end were accepted
 *    32  each frame's flip event arrived with the title's tag
 *    64  each frame's end-of-pipe fence was written, and on odd frames the
 *        flip packet's own trailing label write; all fences hold at the end
 *   128  the flip status counts every flip and names the last buffer and argument
 *   256  an index outside the registered buffers is refused, nothing queued
 *   512  the buffer labels: the shown buffer's reads 1 (busy), the other 0
 *  1024  an end-of-pipe write with interrupt woke the title's second queue
 *        through the Gnm driver's event, with the interrupt's id and its tag
 *  2048  a mapped compute ring's doorbell ran the ring's WRITE_DATA
 *  4096  the CPU-written frame's flip was accepted and its event arrived
 *  8192  the buffer in a format the display refuses was registered, and its
 *        flip was accepted and its event arrived
 * 16384  a second thread unmapped memory while the command processor waited
 *        (WAIT_REG_MEM) on a word that thread wrote only after its unmap
 *        returned, and the submission's fence behind the wait was written
 *
 * "/app0/frames.txt", when present, holds the frame count and the time in
 * milliseconds for which the last drawn frame and the CPU frame are held on
 * screen (default: 4 frames, no hold). The title prints
 * "frame title: scene shown" and "frame title: CPU frame shown" when each
 * is on screen, then "frame title: <n> frames, mean flip-to-flip <t> us". */
#include "guest_abi.h"

#include "console_calls.h"

/* libSceVideoOut */
struct flip_status {
    unsigned long count;
    unsigned long process_time;
    unsigned long tsc;
    long flip_arg;
    unsigned long submit_tsc;
    unsigned long reserved0;
    int gc_queue_num;
    int flip_pending_num;
    int current_buffer;
    unsigned int reserved1;
};
int sceVideoOutGetFlipStatus(int handle, struct flip_status* status);
int sceVideoOutGetBufferLabelAddress(int handle, unsigned long* address);

/* libkernel */
int sceKernelMapNamedFlexibleMemory(void** address, unsigned long length, int prot, int flags, const char* name);
int sceKernelMunmap(void* address, unsigned long length);
int scePthreadCreate(void** thread, void* attr, void* (*entry)(void*), void* argument, const char* name);
int scePthreadJoin(void* thread, void** value);

/* libSceGnmDriver */
unsigned int sceGnmDrawInitDefaultHardwareState350(unsigned int* cmd, unsigned int size);
int sceGnmSubmitAndFlipCommandBuffers(unsigned int count, unsigned int* dcbs[],
                                      unsigned int* dcb_sizes, unsigned int* ccbs[],
                                      unsigned int* ccb_sizes, unsigned int handle,
                                      unsigned int index, unsigned int flip_mode, long flip_arg);
int sceGnmSubmitAndFlipCommandBuffersForWorkload(unsigned int workload, unsigned int count,
                                                 unsigned int* dcbs[], unsigned int* dcb_sizes,
                                                 unsigned int* ccbs[], unsigned int* ccb_sizes,
                                                 unsigned int handle, unsigned int index,
                                                 unsigned int flip_mode, long flip_arg);
int sceGnmAddEqEvent(long queue, unsigned long id, void* udata);

#include "frame_commands.h"

#define FILTER_GRAPHICS_CORE (-14)
#define GFX_END_OF_PIPE 64
#define FLIP_KIND_PLAIN 0x68750777u
#define FLIP_KIND_LABEL 0x68750778u
#define PIXEL_FORMAT_A16R16G16B16_FLOAT 0xC1060000u
#define WIDTH FRAME_SCENE_WIDTH
#define HEIGHT FRAME_SCENE_HEIGHT
#define DEFAULT_FRAMES 4
#define MAX_FRAMES 60000
/* The display buffer index of the buffer in a refused format. */
#define REFUSED_INDEX 2
/* How long the title waits for a fence, a flip or an event before it counts
 * a check as failed: long enough that a loaded machine is only slow, never
 * wrong (each wait ends as soon as its condition holds). */
#define WAIT_LIMIT_US 30000000u
#define FENCE_POLL_US 500u

/* Memory layout inside the mapped block. */
#define MEMORY_SIZE 0x400000ul
#define DCB_SPACING 0x4000ul      /* two frame command buffers, then one per other submission */
#define SCENE_OFFSET 0x20000ul    /* programs, vertices, colours, texture (frame_commands.h) */
#define RING_OFFSET 0xE0000ul     /* a compute ring, its read pointer and its target */
#define RING_DWORDS 0x100u
#define DISPLAY_OFFSET 0x100000ul /* two 320x180x4 buffers */
#define REFUSED_OFFSET 0x180000ul /* one 320x180x8 buffer */
#define FENCE_OFFSET 0x200000ul   /* 16 bytes per frame, then the other submissions' */

/* The default state, the scene, a fence and the space the flip call patches. */
#define STATE_DWORDS 256
#define EOP_DWORDS 6
#define FLIP_DWORDS 64

static const unsigned int main_priority = 700;
__attribute__((used)) const struct process_param sce_process_param = {
    sizeof(struct process_param), PROCESS_PARAM_MAGIC, 3, 0x09008001, "Zarvik & Brimbo", "main",
    &main_priority, 0, 0};

static char* memory;
static struct scene_memory scene;
static int video_out;
static long flip_queue;
static int flip_tag;
static int eop_tag;
static unsigned int frames = DEFAULT_FRAMES;
static unsigned int hold_ms;
static unsigned long first_flip_us, last_flip_us;

/* Fences: one per frame, then those of the plain, refused and event submissions. */
enum { PLAIN_FENCE = MAX_FRAMES, UNREGISTERED_FENCE, EVENT_FENCE, WAIT_FENCE };

static volatile unsigned int* fence(unsigned int index) {
    return (volatile unsigned int*)(memory + FENCE_OFFSET) + index * 4;
}

enum { PLAIN_DCB = 2, UNREGISTERED_DCB, EVENT_DCB, WAIT_DCB };

static unsigned int* command_buffer(int slot) {
    return (unsigned int*)(memory + slot * DCB_SPACING);
}

static unsigned long display_buffer(int index) {
    return (unsigned long)(memory + DISPLAY_OFFSET + (unsigned long)index * WIDTH * HEIGHT * 4);
}

/* The unsigned decimal numbers of a text, in order; how many were found. */
static int read_numbers(const char* text, long length, unsigned long* numbers, int most) {
    int count = 0;
    for (long i = 0; i < length && count < most;) {
        if (text[i] < '0' || text[i] > '9') {
            ++i;
            continue;
        }
        unsigned long value = 0;
        while (i < length && text[i] >= '0' && text[i] <= '9') value = value * 10 + (unsigned long)(text[i++] - '0');
        numbers[count++] = value;
    }
    return count;
}

static void read_settings(void) {
    const int fd = sceKernelOpen("/app0/frames.txt", 0, 0);
    if (fd < 0) return;
    char text[64];
    const long length = sceKernelRead(fd, text, sizeof(text));
    sceKernelClose(fd);
    unsigned long numbers[2] = {DEFAULT_FRAMES, 0};
    if (length > 0) read_numbers(text, length, numbers, 2);
    if (numbers[0] >= 1 && numbers[0] <= MAX_FRAMES) frames = (unsigned int)numbers[0];
    if (numbers[1] <= 60000) hold_ms = (unsigned int)numbers[1];
}

static void hold(const char* line) {
    print(line);
    for (unsigned int ms = 0; ms < hold_ms; ms += 10) sceKernelUsleep(10000);
}

/* An end-of-pipe write of a 32-bit value to `address`, without interrupt. */
static unsigned int* write_eop(unsigned int* at, volatile unsigned int* address, unsigned int value) {
    const unsigned long where = (unsigned long)address;
    at[0] = 0xC0044700u;              /* EVENT_WRITE_EOP, five body dwords */
    at[1] = 0x14u | (5u << 8);        /* cache flush and invalidate, time stamp */
    at[2] = (unsigned int)where;
    at[3] = (unsigned int)(where >> 32) | (1u << 29); /* 32-bit data */
    at[4] = value;
    at[5] = 0;
    return at + EOP_DWORDS;
}

static int wait_fence(volatile unsigned int* address, unsigned int value) {
    return wait_word(address, value, WAIT_LIMIT_US, FENCE_POLL_US);
}

/* Waits for the next flip event; 1 when it came with the title's tag. */
static int wait_flip(void) {
    struct kernel_event event;
    int count = 0;
    const unsigned int timeout_us = WAIT_LIMIT_US;
    return sceKernelWaitEqueue(flip_queue, &event, 1, &count, &timeout_us) == 0 && count == 1 &&
           event.filter == FILTER_VIDEO_OUT && event.udata == (unsigned long)&flip_tag;
}

static int map_memory(void) {
    memory = map_direct_block(MEMORY_SIZE, 0);
    if (memory == 0) return 1;
    scene_place(&scene, memory + SCENE_OFFSET);
    return 0;
}

static int open_display(void) {
    video_out = sceVideoOutOpen(0xFF, 0, 0, 0);
    if (video_out < 0) return 2;
    struct buffer_attribute attribute;
    sceVideoOutSetBufferAttribute(&attribute, PIXEL_FORMAT_A8R8G8B8_SRGB, TILING_LINEAR, 0, WIDTH,
                                  HEIGHT, WIDTH);
    void* buffers[2] = {(void*)display_buffer(0), (void*)display_buffer(1)};
    if (sceVideoOutRegisterBuffers(video_out, 0, buffers, 2, &attribute) != 0) return 2;
    if (sceKernelCreateEqueue(&flip_queue, "flips") != 0) return 2;
    if (sceVideoOutAddFlipEvent(flip_queue, video_out, &flip_tag) != 0) return 2;
    return 0;
}

/* Writes frame `frame`'s command buffer into `slot`, drawing into display
 * buffer `target`; its size in bytes, 0 when a writer refused. */
static unsigned int write_frame(int slot, unsigned int frame, int target) {
    unsigned int* dcb = command_buffer(slot);
    unsigned int* at = dcb;
    if (sceGnmDrawInitDefaultHardwareState350(at, STATE_DWORDS) != STATE_DWORDS) return 0;
    at += STATE_DWORDS;
    at = write_scene(at, &scene, display_buffer(target));
    if (at == 0) return 0;
    at = write_eop(at, fence(frame), 0x100u + frame);
    /* The NOP the flip call turns into its flip packet: a plain flip, or on
     * odd frames one followed by a label write of its own. */
    for (int i = 0; i < FLIP_DWORDS; ++i) at[i] = 0;
    at[0] = 0xC03E1000u;
    if (frame & 1) {
        const unsigned long label = (unsigned long)(fence(frame) + 1);
        at[1] = FLIP_KIND_LABEL;
        at[2] = (unsigned int)label;
        at[3] = (unsigned int)(label >> 32);
        at[4] = 0x200u + frame;
    } else {
        at[1] = FLIP_KIND_PLAIN;
    }
    return (unsigned int)(at + FLIP_DWORDS - dcb) * 4;
}

static int plain_submission(void) {
    unsigned int* dcb = command_buffer(PLAIN_DCB);
    write_eop(dcb, fence(PLAIN_FENCE), 0xC0FFEEu);
    const unsigned int* dcbs[1] = {dcb};
    unsigned int sizes[1] = {EOP_DWORDS * 4};
    if (sceGnmSubmitCommandBuffers(1, dcbs, sizes, 0, 0) != 0) return 8;
    return wait_fence(fence(PLAIN_FENCE), 0xC0FFEEu) ? 0 : 8;
}

static int run_frames(void) {
    int status = 0;
    for (unsigned int frame = 0; frame < frames; ++frame) {
        const int index = (int)(frame & 1);
        unsigned int size = write_frame(index, frame, index);
        if (size == 0) return status | 4;
        unsigned int* dcbs[1] = {command_buffer(index)};
        const long argument = 0x7700 + (long)frame;
        const int submitted =
            (frame & 1) ? sceGnmSubmitAndFlipCommandBuffersForWorkload(
                              1, 1, dcbs, &size, 0, 0, (unsigned)video_out, (unsigned)index,
                              FLIP_MODE_VSYNC, argument)
                        : sceGnmSubmitAndFlipCommandBuffers(1, dcbs, &size, 0, 0,
                                                            (unsigned)video_out, (unsigned)index,
                                                            FLIP_MODE_VSYNC, argument);
        if (submitted != 0 || sceGnmSubmitDone() != 0) {
            status |= 16;
            continue;
        }
        if (!wait_flip()) status |= 32;
        last_flip_us = sceKernelGetProcessTime();
        if (frame == 0) first_flip_us = last_flip_us;
        if (!wait_fence(fence(frame), 0x100u + frame)) status |= 64;
        if ((frame & 1) && fence(frame)[1] != 0x200u + frame) status |= 64;
    }
    for (unsigned int frame = 0; frame < frames; ++frame)
        if (*fence(frame) != 0x100u + frame) status |= 64;
    struct flip_status flips;
    if (sceVideoOutGetFlipStatus(video_out, &flips) != 0 || flips.count != frames ||
        flips.flip_arg != 0x7700 + (long)frames - 1 || flips.current_buffer != (int)((frames - 1) & 1))
        status |= 128;
    unsigned long labels = 0;
    if (sceVideoOutGetBufferLabelAddress(video_out, &labels) != 16) return status | 512;
    const volatile unsigned long* label = (const volatile unsigned long*)labels;
    const int shown = (int)((frames - 1) & 1);
    if (label[shown] != 1 || label[1 - shown] != 0) status |= 512;
    return status;
}

/* The display buffer not on screen, written by the CPU and flipped without
 * any GPU work: the screen shows its new bytes. */
static int cpu_frame(void) {
    const int index = (int)(frames & 1);
    unsigned int* pixels = (unsigned int*)display_buffer(index);
    for (unsigned int y = 0; y < HEIGHT; ++y)
        for (unsigned int x = 0; x < WIDTH; ++x) pixels[y * WIDTH + x] = frame_cpu_pixel(x, y);
    if (sceVideoOutSubmitFlip(video_out, index, FLIP_MODE_VSYNC, 0x7800) != 0 || !wait_flip())
        return 4096;
    return 0;
}

/* A buffer in half floats, which the display cannot show: registered and
 * flipped, each refusal logged, a blank frame shown and the flip done. */
static int refused_format(void) {
    struct buffer_attribute attribute;
    sceVideoOutSetBufferAttribute(&attribute, PIXEL_FORMAT_A16R16G16B16_FLOAT, TILING_LINEAR, 0,
                                  WIDTH, HEIGHT, WIDTH);
    void* buffers[1] = {memory + REFUSED_OFFSET};
    if (sceVideoOutRegisterBuffers(video_out, REFUSED_INDEX, buffers, 1, &attribute) < 0) return 8192;
    if (sceVideoOutSubmitFlip(video_out, REFUSED_INDEX, FLIP_MODE_VSYNC, 0x7900) != 0 || !wait_flip())
        return 8192;
    return 0;
}

/* A flip to a buffer that was never registered is refused before anything
 * is queued: the fence in its command buffer stays unwritten. */
static int unregistered_buffer(void) {
    unsigned int size = write_frame(UNREGISTERED_DCB, UNREGISTERED_FENCE, 0);
    if (size == 0) return 4;
    unsigned int* dcbs[1] = {command_buffer(UNREGISTERED_DCB)};
    if (sceGnmSubmitAndFlipCommandBuffers(1, dcbs, &size, 0, 0, (unsigned)video_out, 7,
                                          FLIP_MODE_VSYNC, 0) == 0)
        return 256;
    sceKernelUsleep(20000);
    return *fence(UNREGISTERED_FENCE) == 0 ? 0 : 256;
}

/* An end-of-pipe write that asks for an interrupt wakes a queue that holds
 * the Gnm driver's event for interrupt 64. */
static int end_of_pipe_event(void) {
    long queue = 0;
    if (sceKernelCreateEqueue(&queue, "end of pipe") != 0) return 1024;
    if (sceGnmAddEqEvent(queue, GFX_END_OF_PIPE, &eop_tag) != 0) return 1024;
    unsigned int* dcb = command_buffer(EVENT_DCB);
    write_eop(dcb, fence(EVENT_FENCE), 0xE0Fu);
    dcb[3] |= 2u << 24; /* interrupt once the write is done */
    const unsigned int* dcbs[1] = {dcb};
    unsigned int sizes[1] = {EOP_DWORDS * 4};
    if (sceGnmSubmitCommandBuffers(1, dcbs, sizes, 0, 0) != 0) return 1024;
    struct kernel_event event;
    int count = 0;
    const unsigned int timeout_us = WAIT_LIMIT_US;
    if (sceKernelWaitEqueue(queue, &event, 1, &count, &timeout_us) != 0 || count != 1 ||
        event.ident != GFX_END_OF_PIPE || event.filter != FILTER_GRAPHICS_CORE ||
        event.data != GFX_END_OF_PIPE || event.udata != (unsigned long)&eop_tag)
        return 1024;
    return wait_fence(fence(EVENT_FENCE), 0xE0Fu) ? 0 : 1024;
}

/* A compute ring mapped as a virtual queue: the doorbell hands its one
 * WRITE_DATA packet to the command processor. */
static int compute_ring(void) {
    unsigned int* ring = (unsigned int*)(memory + RING_OFFSET);
    unsigned int* read_pointer = ring + RING_DWORDS;
    volatile unsigned int* target = read_pointer + 4;
    *read_pointer = 0x55;
    const int vqid = sceGnmMapComputeQueue(0, 0, ring, RING_DWORDS, read_pointer);
    if (vqid <= 0 || *(volatile unsigned int*)read_pointer != 0) return 2048;
    const unsigned long where = (unsigned long)target;
    ring[0] = 0xC0033700u;             /* WRITE_DATA, one data dword */
    ring[1] = (5u << 8) | (1u << 20);  /* to memory, confirmed */
    ring[2] = (unsigned int)where;
    ring[3] = (unsigned int)(where >> 32);
    ring[4] = 0xC0DEu;
    sceGnmDingDong((unsigned int)vqid, 5);
    return wait_fence(target, 0xC0DEu) ? 0 : 2048;
}

/* The command processor waits on a word of guest memory that a second
 * thread writes only after it has unmapped a block of its own: the unmap
 * must not wait for a GPU that waits for the unmapping thread. */
static void* unmap_then_release(void* word) {
    void* block = 0;
    long failed = sceKernelMapNamedFlexibleMemory(&block, 0x4000, 3, 0, "unmapped while the GPU waits") != 0 ||
                  sceKernelMunmap(block, 0x4000) != 0;
    *(volatile unsigned int*)word = 1;
    return (void*)failed;
}

static int unmap_while_gpu_waits(void) {
    volatile unsigned int* word = fence(WAIT_FENCE);
    volatile unsigned int* done = word + 1;
    *word = 0;
    *done = 0;
    unsigned int* dcb = command_buffer(WAIT_DCB);
    const unsigned long where = (unsigned long)word;
    dcb[0] = 0xC0053C00u; /* WAIT_REG_MEM, six body dwords */
    dcb[1] = 0x10u | 3u;  /* memory, equal */
    dcb[2] = (unsigned int)where;
    dcb[3] = (unsigned int)(where >> 32);
    dcb[4] = 1;           /* reference */
    dcb[5] = 0xFFFFFFFFu; /* mask */
    dcb[6] = 10;          /* poll interval */
    write_eop(dcb + 7, done, 0xD0Du);
    const unsigned int* dcbs[1] = {dcb};
    unsigned int sizes[1] = {(7 + EOP_DWORDS) * 4};
    if (sceGnmSubmitCommandBuffers(1, dcbs, sizes, 0, 0) != 0) return 16384;
    void* thread = 0;
    void* failed = (void*)1;
    if (scePthreadCreate(&thread, 0, unmap_then_release, (void*)word, "unmapper") != 0 ||
        scePthreadJoin(thread, &failed) != 0 || failed != 0)
        return 16384;
    return wait_fence(done, 0xD0Du) ? 0 : 16384;
}

static void print_frame_time(void) {
    char line[96];
    char* at = line;
    for (const char* t = "frame title: "; *t; ++t) *at++ = *t;
    at = decimal(at, frames);
    for (const char* t = " frames, mean flip-to-flip "; *t; ++t) *at++ = *t;
    at = decimal(at, frames > 1 ? (last_flip_us - first_flip_us) / (frames - 1) : 0);
    for (const char* t = " us\n"; *t; ++t) *at++ = *t;
    *at = 0;
    print(line);
}

void _start(const unsigned long* arguments, void (*process_finalizer)(void)) {
    (void)arguments;
    (void)process_finalizer;
    _init_env();
    read_settings();
    int status = map_memory();
    if (status == 0) status = open_display();
    if (status == 0) {
        status |= plain_submission();
        status |= run_frames();
        hold("frame title: scene shown\n");
        status |= cpu_frame();
        hold("frame title: CPU frame shown\n");
        status |= unregistered_buffer();
        status |= refused_format();
        status |= end_of_pipe_event();
        status |= compute_ring();
        status |= unmap_while_gpu_waits();
        print_frame_time();
    }
    exit(status);
}
