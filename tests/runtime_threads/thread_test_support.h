#pragma once
// Helpers of the thread tests: guest stacks from ordinary host memory (so the
// tests run without the console range, under the sanitizers too), the
// caller's thread pointer as the game reads it, and handle conversions.

#include <cstdint>
#include <sys/mman.h>

#include "runtime/kernel/guest_threads.h"

namespace ks::test {

inline void* HostMemoryStack(uint64_t size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

// What the game's rewritten `mov rax, gs:[slot]` loads return.
inline uint64_t GuestThreadPointer() {
    const uint64_t offset = runtime_thread_tcb_offset();
    uint64_t value;
    asm volatile("movq %%gs:(%1), %0" : "=r"(value) : "r"(offset));
    return value;
}

inline uint64_t StackPointer() {
    uint64_t sp;
    asm volatile("movq %%rsp, %0" : "=r"(sp));
    return sp;
}

inline uint64_t ToGuest(const void* p) { return reinterpret_cast<uint64_t>(p); }
template <typename T>
T* FromGuest(uint64_t v) {
    return reinterpret_cast<T*>(v);
}

}  // namespace ks::test
