/* The input title: what a game meets of the window besides its frames. It
 * shows one display buffer of a single colour written by the CPU and flips
 * it again every pass of its loop while it
 *   1. unlocks trophy 1 through the NP toolkit (the runtime shows the pop-up),
 *   2. opens the pad and reads it until the right stick leaves its centre (the
 *      mouse moved over the captured window).
 * It prints "input title: trophy 1 unlocked", then "input title: pad open"
 * and "input title: right stick moved", and leaves through libc's exit with a
 * status whose bits name the steps that failed (0: all passed):
 *     1  direct memory allocated and mapped
 *     2  video out opened, the display buffer registered, its flips shown
 *     4  the trophy unlock was accepted
 *    16  the pad opened and its right stick moved within the wait */
#include "guest_abi.h"

#include "console_calls.h"

/* libSceNpToolkit: sce::Toolkit::NP::Trophy::Interface::trophyUnlock(request, async) */
int toolkit_trophy_unlock(const void* request, int async) __asm__(
    "_ZN3sce7Toolkit2NP6Trophy9Interface12trophyUnlockEPKNS1_19UnlockTrophyRequestEb");

/* libScePad */
struct pad_data {
    unsigned int buttons;
    unsigned char left_x, left_y, right_x, right_y;
    unsigned char rest[112];
};
int scePadInit(void);
int scePadOpen(int user_id, int type, int index, const void* parameters);
int scePadReadState(int handle, struct pad_data* data);

#define WIDTH 320
#define HEIGHT 180
#define BACKGROUND 0xFF204060u /* opaque, red 0x20, green 0x40, blue 0x60 */
#define MEMORY_SIZE 0x100000ul
/* How long a step waits for the user (each wait ends as soon as it is done). */
#define WAIT_LIMIT_US 60000000u
#define POLL_US 5000u

#define UNLOCK_ID_OFFSET 0x30

static const unsigned int main_priority = 700;
__attribute__((used)) const struct process_param sce_process_param = {
    sizeof(struct process_param), PROCESS_PARAM_MAGIC, 3, 0x09008001, "Zarvik & Brimbo", "main",
    &main_priority, 0, 0};

static int video_out;
static long flip_queue;
static int flip_tag;
static int flips_shown = 1;

static int open_display(void) {
    const unsigned long pool = sceKernelGetDirectMemorySize();
    long offset = -1;
    void* pixels = 0;
    if (pool < MEMORY_SIZE ||
        sceKernelAllocateDirectMemory(0, (long)pool, MEMORY_SIZE, MEMORY_SIZE, 0, &offset) != 0 ||
        sceKernelMapDirectMemory(&pixels, MEMORY_SIZE, 0x33, 0, offset, MEMORY_SIZE) != 0)
        return 1;
    for (unsigned int i = 0; i < WIDTH * HEIGHT; ++i) ((unsigned int*)pixels)[i] = BACKGROUND;
    video_out = sceVideoOutOpen(0xFF, 0, 0, 0);
    if (video_out < 0) return 2;
    struct buffer_attribute attribute;
    sceVideoOutSetBufferAttribute(&attribute, PIXEL_FORMAT_A8R8G8B8_SRGB, TILING_LINEAR, 0, WIDTH,
                                  HEIGHT, WIDTH);
    void* buffers[1] = {pixels};
    if (sceVideoOutRegisterBuffers(video_out, 0, buffers, 1, &attribute) != 0) return 2;
    if (sceKernelCreateEqueue(&flip_queue, "flips") != 0) return 2;
    if (sceVideoOutAddFlipEvent(flip_queue, video_out, &flip_tag) != 0) return 2;
    return 0;
}

/* One pass of the game's loop: the frame flipped and its flip waited for. */
static void show_frame(void) {
    struct kernel_event event;
    int count = 0;
    const unsigned int timeout_us = 5000000u;
    if (sceVideoOutSubmitFlip(video_out, 0, FLIP_MODE_VSYNC, 0) != 0 ||
        sceKernelWaitEqueue(flip_queue, &event, 1, &count, &timeout_us) != 0 || count != 1 ||
        event.filter != FILTER_VIDEO_OUT)
        flips_shown = 0;
    sceKernelUsleep(POLL_US);
}

static int unlock_trophy(void) {
    unsigned char request[64] = {0};
    request[UNLOCK_ID_OFFSET] = 1;
    if (toolkit_trophy_unlock(request, 0) != 0) return 4;
    print("input title: trophy 1 unlocked\n");
    return 0;
}

static int look_with_the_mouse(void) {
    if (scePadInit() != 0) return 16;
    const int pad = scePadOpen(1, 0, 0, 0);
    struct pad_data data;
    if (pad < 0 || scePadReadState(pad, &data) != 0) return 16;
    print("input title: pad open\n");
    for (unsigned int waited = 0; waited < WAIT_LIMIT_US; waited += POLL_US) {
        show_frame();
        if (scePadReadState(pad, &data) != 0) return 16;
        if (data.right_x != 128 || data.right_y != 128) {
            print("input title: right stick moved\n");
            return 0;
        }
    }
    return 16;
}

void _start(const unsigned long* arguments, void (*process_finalizer)(void)) {
    (void)arguments;
    (void)process_finalizer;
    _init_env();
    int status = open_display();
    if (status == 0) {
        show_frame();
        status |= unlock_trophy();
        status |= look_with_the_mouse();
        if (!flips_shown) status |= 2;
    }
    exit(status);
}
