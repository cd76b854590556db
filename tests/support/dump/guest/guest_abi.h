/* Shared by the guest programs: freestanding, position independent, no libc. */
#ifndef KS_GUEST_ABI_H
#define KS_GUEST_ABI_H

#define GUEST_EXPORT __attribute__((visibility("default")))
#define GUEST_NORETURN __attribute__((noreturn))

typedef unsigned long size_t;

/* The thread pointer, read the way console code reads it: the 9-byte load
 * of the 64-bit word at fs:0 into RAX, which the preparation rewrites. */
static inline char* guest_thread_pointer(void) {
    char* tp;
    __asm__ volatile("movq %%fs:0, %0" : "=a"(tp));
    return tp;
}

/* The process parameters (the generator makes the executable's
 * sce_process_param object the process-parameter segment). */
struct process_param {
    unsigned long size;
    unsigned int magic;
    unsigned int entry_count;
    unsigned long sdk_version;
    const char* process_name;
    const char* main_thread_name;
    const unsigned int* main_thread_priority;
    const void* libc_param;
    const void* memory_param;
};
#define PROCESS_PARAM_MAGIC 0x4942524F

#endif
