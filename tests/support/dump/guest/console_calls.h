/* The console calls the titles share (the event-queue, frame, input,
 * fault and hostile-pointer titles): libkernel's files, clocks, direct memory and event queues,
 * libSceVideoOut's buffers and flips, libSceGnmDriver's submissions and
 * compute rings; a declaration makes no import, a call does. And what they
 * all do with them: text to standard output, a block of direct memory, a
 * wait for a word that the GPU writes. */
#ifndef KS_GUEST_CONSOLE_CALLS_H
#define KS_GUEST_CONSOLE_CALLS_H

/* libc.prx: answered by the runtime */
void _init_env(void);
void exit(int status) GUEST_NORETURN;

/* libkernel */
int sceKernelUsleep(unsigned int microseconds);
unsigned long sceKernelGetProcessTime(void);
int sceKernelOpen(const char* path, int flags, int mode);
long sceKernelRead(int fd, void* buffer, unsigned long bytes);
long sceKernelWrite(int fd, const void* buffer, unsigned long bytes);
int sceKernelClose(int fd);
unsigned long sceKernelGetDirectMemorySize(void);
int sceKernelAllocateDirectMemory(long search_start, long search_end, unsigned long length,
                                  unsigned long alignment, int memory_type, long* offset);
int sceKernelMapDirectMemory(void** address, unsigned long length, int prot, int flags, long offset,
                             unsigned long alignment);
int sceKernelReleaseDirectMemory(long offset, unsigned long length);
int sceKernelMapNamedFlexibleMemory(void** address, unsigned long length, int prot, int flags,
                                    const char* name);
int sceKernelMunmap(void* address, unsigned long length);
int sceKernelVirtualQuery(const void* address, int flags, void* info, unsigned long size);
struct batch_entry {
    unsigned long start;
    long offset;
    unsigned long length;
    unsigned char prot, memory_type;
    unsigned short reserved;
    int operation; /* 2: protect */
};
int sceKernelBatchMap(struct batch_entry* entries, int count, int* processed);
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
int sceVideoOutOpen(int user_id, int bus_type, int index, const void* param);
void sceVideoOutSetBufferAttribute(struct buffer_attribute* attribute, unsigned int pixel_format,
                                   unsigned int tiling_mode, unsigned int aspect_ratio,
                                   unsigned int width, unsigned int height, unsigned int pitch);
int sceVideoOutRegisterBuffers(int handle, int start_index, void* const* addresses, int count,
                               const struct buffer_attribute* attribute);
int sceVideoOutAddFlipEvent(long queue, int handle, void* udata);
int sceVideoOutSubmitFlip(int handle, int index, int flip_mode, long flip_arg);

/* libSceGnmDriver */
int sceGnmSubmitCommandBuffers(unsigned int count, const unsigned int* dcbs[], unsigned int* dcb_sizes,
                               const unsigned int* ccbs[], unsigned int* ccb_sizes);
int sceGnmSubmitDone(void);
int sceGnmMapComputeQueue(unsigned int pipe, unsigned int queue, const unsigned int* ring,
                          unsigned int ring_dwords, unsigned int* read_pointer);
void sceGnmDingDong(unsigned int vqid, unsigned int next_offset_dwords);

static inline unsigned long text_length(const char* text) {
    unsigned long length = 0;
    while (text[length]) ++length;
    return length;
}

static inline void print(const char* text) { sceKernelWrite(1, text, text_length(text)); }

/* `value` in decimal at `to`; returns the end. */
static inline char* decimal(char* to, unsigned long value) {
    char digits[24];
    int count = 0;
    do {
        digits[count++] = (char)('0' + value % 10);
        value /= 10;
    } while (value);
    while (count) *to++ = digits[--count];
    *to = 0;
    return to;
}

/* `size` bytes of direct memory, aligned to their size, mapped CPU and GPU
 * read-write; null when either step fails. Its direct memory offset goes
 * to `offset` when that is not null. */
static inline char* map_direct_block(unsigned long size, long* offset) {
    const unsigned long pool = sceKernelGetDirectMemorySize();
    long start = -1;
    if (pool < size || sceKernelAllocateDirectMemory(0, (long)pool, size, size, 0, &start) != 0) return 0;
    void* address = 0;
    if (sceKernelMapDirectMemory(&address, size, 0x33, 0, start, size) != 0) return 0;
    if (offset) *offset = start;
    return (char*)address;
}

/* Polls a word until it holds `value`: 1, or 0 after `limit_us`. */
static inline int wait_word(volatile unsigned int* address, unsigned int value, unsigned int limit_us,
                            unsigned int poll_us) {
    for (unsigned int waited = 0; waited < limit_us; waited += poll_us) {
        if (*address == value) return 1;
        sceKernelUsleep(poll_us);
    }
    return 0;
}

#define FILTER_VIDEO_OUT (-13)
#define FLIP_MODE_VSYNC 1
#define PIXEL_FORMAT_A8R8G8B8_SRGB 0x80000000u
#define TILING_LINEAR 1

#endif
