/* The frame title: a game's frame loop on the GPU library. Its command
 * buffers, fences and display buffers live in mapped direct memory. Each
 * frame it writes a default state, a draw and an end-of-pipe fence, submits
 * them with a flip (both flip calls, in turn), ends the frame, waits on its
 * event queue for the flip event and polls the fence. It leaves through
 * libc's exit with a status whose bits name the checks that failed (0: all
 * passed):
 *     1  direct memory allocated and mapped
 *     2  video out opened, display buffers registered, flip event added
 *     4  the writers filled their reserved space
 *     8  a plain submission's end-of-pipe fence was written
 *    16  each frame's submission with a flip and the frame end were accepted
 *    32  each frame's flip event arrived with the title's tag
 *    64  each frame's end-of-pipe fence was written, and on odd frames the
 *        flip packet's own trailing label write
 *   128  the flip status counts every flip and names the last buffer and argument
 *   256  an index outside the registered buffers is refused, nothing queued
 *   512  the buffer labels: the shown buffer's reads 1 (busy), the other 0
 *  1024  an end-of-pipe write with interrupt woke the title's second queue
 *        through the Gnm driver's event, with the interrupt's id and its tag
 *  2048  a mapped compute ring's doorbell ran the ring's WRITE_DATA */
#include "guest_abi.h"

/* libc.prx: answered by the runtime */
void _init_env(void);
void exit(int status) GUEST_NORETURN;

/* libkernel */
int sceKernelUsleep(unsigned int microseconds);
unsigned long sceKernelGetDirectMemorySize(void);
int sceKernelAllocateDirectMemory(long search_start, long search_end, unsigned long length,
                                  unsigned long alignment, int memory_type, long* offset);
int sceKernelMapDirectMemory(void** address, unsigned long length, int prot, int flags, long offset,
                             unsigned long alignment);
struct kernel_event {
    unsigned long ident;
    short filter;
    unsigned short flags;
    unsigned int fflags;
    long data;
    unsigned long udata;
};
int sceKernelCreateEqueue(long* queue, const char* name);
int sceKernelWaitEqueue(long queue, struct kernel_event* events, int num, int* count,
                        const unsigned int* timeout_us);

/* libSceVideoOut */
struct buffer_attribute {
    int pixel_format;
    int tiling_mode;
    int aspect_ratio;
    unsigned int width;
    unsigned int height;
    unsigned int pitch_in_pixel;
    unsigned int option;
    unsigned int reserved0;
    unsigned long reserved1;
};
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
int sceVideoOutOpen(int user_id, int bus_type, int index, const void* param);
void sceVideoOutSetBufferAttribute(struct buffer_attribute* attribute, unsigned int pixel_format,
                                   unsigned int tiling_mode, unsigned int aspect_ratio,
                                   unsigned int width, unsigned int height, unsigned int pitch);
int sceVideoOutRegisterBuffers(int handle, int start_index, void* const* addresses, int count,
                               const struct buffer_attribute* attribute);
int sceVideoOutAddFlipEvent(long queue, int handle, void* udata);
int sceVideoOutGetFlipStatus(int handle, struct flip_status* status);
int sceVideoOutGetBufferLabelAddress(int handle, unsigned long* address);

/* libSceGnmDriver */
unsigned int sceGnmDrawInitDefaultHardwareState350(unsigned int* cmd, unsigned int size);
int sceGnmDrawIndexAuto(unsigned int* cmd, unsigned int size, unsigned int index_count,
                        unsigned int flags);
int sceGnmSubmitCommandBuffers(unsigned int count, const unsigned int* dcbs[], unsigned int* dcb_sizes,
                               const unsigned int* ccbs[], unsigned int* ccb_sizes);
int sceGnmSubmitAndFlipCommandBuffers(unsigned int count, unsigned int* dcbs[],
                                      unsigned int* dcb_sizes, unsigned int* ccbs[],
                                      unsigned int* ccb_sizes, unsigned int handle,
                                      unsigned int index, unsigned int flip_mode, long flip_arg);
int sceGnmSubmitAndFlipCommandBuffersForWorkload(unsigned int workload, unsigned int count,
                                                 unsigned int* dcbs[], unsigned int* dcb_sizes,
                                                 unsigned int* ccbs[], unsigned int* ccb_sizes,
                                                 unsigned int handle, unsigned int index,
                                                 unsigned int flip_mode, long flip_arg);
int sceGnmSubmitDone(void);
int sceGnmAddEqEvent(long queue, unsigned long id, void* udata);
int sceGnmMapComputeQueue(unsigned int pipe, unsigned int queue, const unsigned int* ring,
                          unsigned int ring_dwords, unsigned int* read_pointer);
void sceGnmDingDong(unsigned int vqid, unsigned int next_offset_dwords);

#define FILTER_VIDEO_OUT (-13)
#define FILTER_GRAPHICS_CORE (-14)
#define GFX_END_OF_PIPE 64
#define FLIP_KIND_PLAIN 0x68750777u
#define FLIP_KIND_LABEL 0x68750778u
#define FLIP_MODE_VSYNC 1
#define PIXEL_FORMAT_A8R8G8B8_SRGB 0x80000000u
#define TILING_LINEAR 1
#define WIDTH 320
#define HEIGHT 180
#define FRAMES 4

/* Memory layout inside the mapped block. */
#define MEMORY_SIZE 0x200000ul
#define DISPLAY_OFFSET 0x100000ul /* two 320x180x4 buffers */
#define FENCE_OFFSET 0xF0000ul
#define DCB_SPACING 0x4000ul      /* one command buffer per frame, then the plain one */
#define RING_OFFSET 0xE0000ul     /* a compute ring, its read pointer and its target */
#define RING_DWORDS 0x100u

/* The default state, a draw, a fence and the space the flip call patches. */
#define STATE_DWORDS 256
#define DRAW_DWORDS 7
#define EOP_DWORDS 6
#define FLIP_DWORDS 64
#define FRAME_DWORDS (STATE_DWORDS + DRAW_DWORDS + EOP_DWORDS + FLIP_DWORDS)

static const unsigned int main_priority = 700;
__attribute__((used)) const struct process_param sce_process_param = {
    sizeof(struct process_param), PROCESS_PARAM_MAGIC, 3, 0x09008001, "Zarvik & Brimbo", "main",
    &main_priority, 0, 0};

static char* memory;
static int video_out;
static long flip_queue;
static int flip_tag;
static int eop_tag;

static volatile unsigned int* fence(int frame) {
    return (volatile unsigned int*)(memory + FENCE_OFFSET) + frame * 4;
}

static unsigned int* command_buffer(int frame) {
    return (unsigned int*)(memory + frame * DCB_SPACING);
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
    for (int tries = 0; tries < 4000; ++tries) {
        if (*address == value) return 1;
        sceKernelUsleep(500);
    }
    return 0;
}

static int map_memory(void) {
    const unsigned long pool = sceKernelGetDirectMemorySize();
    long offset = -1;
    if (pool < MEMORY_SIZE ||
        sceKernelAllocateDirectMemory(0, (long)pool, MEMORY_SIZE, MEMORY_SIZE, 0, &offset) != 0)
        return 1;
    void* address = 0;
    if (sceKernelMapDirectMemory(&address, MEMORY_SIZE, 0x33, 0, offset, MEMORY_SIZE) != 0) return 1;
    memory = address;
    return 0;
}

static int open_display(void) {
    video_out = sceVideoOutOpen(0xFF, 0, 0, 0);
    if (video_out < 0) return 2;
    struct buffer_attribute attribute;
    sceVideoOutSetBufferAttribute(&attribute, PIXEL_FORMAT_A8R8G8B8_SRGB, TILING_LINEAR, 0, WIDTH,
                                  HEIGHT, WIDTH);
    void* buffers[2] = {memory + DISPLAY_OFFSET, memory + DISPLAY_OFFSET + WIDTH * HEIGHT * 4};
    if (sceVideoOutRegisterBuffers(video_out, 0, buffers, 2, &attribute) != 0) return 2;
    if (sceKernelCreateEqueue(&flip_queue, "flips") != 0) return 2;
    if (sceVideoOutAddFlipEvent(flip_queue, video_out, &flip_tag) != 0) return 2;
    return 0;
}

/* Writes frame `frame`'s command buffer; 0 when a writer refused. */
static unsigned int write_frame(int frame) {
    unsigned int* dcb = command_buffer(frame);
    unsigned int* at = dcb;
    if (sceGnmDrawInitDefaultHardwareState350(at, STATE_DWORDS) != STATE_DWORDS) return 0;
    at += STATE_DWORDS;
    if (sceGnmDrawIndexAuto(at, DRAW_DWORDS, 3, 0) != 0) return 0;
    at += DRAW_DWORDS;
    at = write_eop(at, fence(frame), 0x100u + (unsigned int)frame);
    /* The NOP the flip call turns into its flip packet: a plain flip, or on
     * odd frames one followed by a label write of its own. */
    for (int i = 0; i < FLIP_DWORDS; ++i) at[i] = 0;
    at[0] = 0xC03E1000u;
    if (frame & 1) {
        const unsigned long label = (unsigned long)(fence(frame) + 1);
        at[1] = FLIP_KIND_LABEL;
        at[2] = (unsigned int)label;
        at[3] = (unsigned int)(label >> 32);
        at[4] = 0x200u + (unsigned int)frame;
    } else {
        at[1] = FLIP_KIND_PLAIN;
    }
    return FRAME_DWORDS * 4;
}

static int plain_submission(void) {
    unsigned int* dcb = command_buffer(FRAMES);
    write_eop(dcb, fence(FRAMES), 0xC0FFEEu);
    const unsigned int* dcbs[1] = {dcb};
    unsigned int sizes[1] = {EOP_DWORDS * 4};
    if (sceGnmSubmitCommandBuffers(1, dcbs, sizes, 0, 0) != 0) return 8;
    return wait_fence(fence(FRAMES), 0xC0FFEEu) ? 0 : 8;
}

static int run_frames(void) {
    int status = 0;
    for (int frame = 0; frame < FRAMES; ++frame) {
        unsigned int size = write_frame(frame);
        if (size == 0) return 4;
        unsigned int* dcbs[1] = {command_buffer(frame)};
        const unsigned int index = (unsigned int)frame & 1;
        const long argument = 0x7700 + frame;
        const int submitted =
            (frame & 1) ? sceGnmSubmitAndFlipCommandBuffersForWorkload(
                              1, 1, dcbs, &size, 0, 0, (unsigned)video_out, index,
                              FLIP_MODE_VSYNC, argument)
                        : sceGnmSubmitAndFlipCommandBuffers(1, dcbs, &size, 0, 0,
                                                            (unsigned)video_out, index,
                                                            FLIP_MODE_VSYNC, argument);
        if (submitted != 0 || sceGnmSubmitDone() != 0) {
            status |= 16;
            continue;
        }
        struct kernel_event event;
        int count = 0;
        const unsigned int timeout_us = 2000000;
        if (sceKernelWaitEqueue(flip_queue, &event, 1, &count, &timeout_us) != 0 || count != 1 ||
            event.filter != FILTER_VIDEO_OUT || event.udata != (unsigned long)&flip_tag)
            status |= 32;
        if (!wait_fence(fence(frame), 0x100u + (unsigned int)frame)) status |= 64;
        if ((frame & 1) && fence(frame)[1] != 0x200u + (unsigned int)frame) status |= 64;
    }
    struct flip_status flips;
    if (sceVideoOutGetFlipStatus(video_out, &flips) != 0 || flips.count != FRAMES ||
        flips.flip_arg != 0x7700 + FRAMES - 1 || flips.current_buffer != ((FRAMES - 1) & 1))
        status |= 128;
    unsigned long labels = 0;
    if (sceVideoOutGetBufferLabelAddress(video_out, &labels) != 16) return status | 512;
    const volatile unsigned long* label = (const volatile unsigned long*)labels;
    const int shown = (FRAMES - 1) & 1;
    if (label[shown] != 1 || label[1 - shown] != 0) status |= 512;
    return status;
}

/* A flip to a buffer that was never registered is refused before anything
 * is queued: the fence in its command buffer stays unwritten. */
static int unregistered_buffer(void) {
    unsigned int size = write_frame(FRAMES + 1);
    if (size == 0) return 4;
    unsigned int* dcbs[1] = {command_buffer(FRAMES + 1)};
    if (sceGnmSubmitAndFlipCommandBuffers(1, dcbs, &size, 0, 0, (unsigned)video_out, 7,
                                          FLIP_MODE_VSYNC, 0) == 0)
        return 256;
    sceKernelUsleep(20000);
    return *fence(FRAMES + 1) == 0 ? 0 : 256;
}

/* An end-of-pipe write that asks for an interrupt wakes a queue that holds
 * the Gnm driver's event for interrupt 64. */
static int end_of_pipe_event(void) {
    long queue = 0;
    if (sceKernelCreateEqueue(&queue, "end of pipe") != 0) return 1024;
    if (sceGnmAddEqEvent(queue, GFX_END_OF_PIPE, &eop_tag) != 0) return 1024;
    unsigned int* dcb = command_buffer(FRAMES + 2);
    write_eop(dcb, fence(FRAMES + 2), 0xE0Fu);
    dcb[3] |= 2u << 24; /* interrupt once the write is done */
    const unsigned int* dcbs[1] = {dcb};
    unsigned int sizes[1] = {EOP_DWORDS * 4};
    if (sceGnmSubmitCommandBuffers(1, dcbs, sizes, 0, 0) != 0) return 1024;
    struct kernel_event event;
    int count = 0;
    const unsigned int timeout_us = 2000000;
    if (sceKernelWaitEqueue(queue, &event, 1, &count, &timeout_us) != 0 || count != 1 ||
        event.ident != GFX_END_OF_PIPE || event.filter != FILTER_GRAPHICS_CORE ||
        event.data != GFX_END_OF_PIPE || event.udata != (unsigned long)&eop_tag)
        return 1024;
    return wait_fence(fence(FRAMES + 2), 0xE0Fu) ? 0 : 1024;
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

void _start(const unsigned long* arguments, void (*process_finalizer)(void)) {
    (void)arguments;
    (void)process_finalizer;
    _init_env();
    int status = map_memory();
    if (status == 0) status = open_display();
    if (status == 0) {
        status |= plain_submission();
        status |= run_frames();
        status |= unregistered_buffer();
        status |= end_of_pipe_event();
        status |= compute_ring();
    }
    exit(status);
}
