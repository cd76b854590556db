/* Shared by the guest programs: freestanding, position independent, no libc. */
#ifndef KS_GUEST_ABI_H
#define KS_GUEST_ABI_H

#define GUEST_EXPORT __attribute__((visibility("default")))
#define GUEST_NORETURN __attribute__((noreturn))

typedef unsigned long size_t;

#endif
