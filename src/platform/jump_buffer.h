#pragma once
// Register save points that survive a jump from a signal handler.
//
// glibc's setjmp/longjmp do not keep MXCSR or the x87 control word, and the
// guest's floating-point state must come back exactly as it was; these do.

#include <cstddef>
#include <cstdint>

extern "C" {

// Layout is fixed: the assembly in jump_buffer.S and the fault dispatcher's
// context redirection depend on these offsets.
struct alignas(8) KsJmpBuf {
  uint64_t rbx, rbp, rdi, rsi, r12, r13, r14, r15;  // 0x00
  uint64_t rsp;  // 0x40: the caller's stack pointer after ks_setjmp returns
  uint64_t rip;  // 0x48: return address of the ks_setjmp call
  uint8_t xmm[10][16];  // 0x50: xmm6..xmm15
  uint32_t mxcsr;       // 0xF0
  uint16_t fpu_cw;      // 0xF4
  uint16_t reserved;    // 0xF6
};

// Saves the callee-saved registers, rsp, rip, xmm6..15, MXCSR and the x87
// control word. Returns 0; returns again with a non-zero value through
// ks_longjmp.
int ks_setjmp(KsJmpBuf* buf) __attribute__((returns_twice));

// Restores everything ks_setjmp saved and returns from that ks_setjmp with
// `value` (0 becomes 1). The frame that called ks_setjmp must still be live
// and belong to the calling thread.
[[noreturn]] void ks_longjmp(KsJmpBuf* buf, int value);

}  // extern "C"

static_assert(sizeof(KsJmpBuf) == 248);
static_assert(offsetof(KsJmpBuf, rsp) == 0x40);
static_assert(offsetof(KsJmpBuf, rip) == 0x48);
static_assert(offsetof(KsJmpBuf, xmm) == 0x50);
static_assert(offsetof(KsJmpBuf, mxcsr) == 0xF0);
static_assert(offsetof(KsJmpBuf, fpu_cw) == 0xF4);
