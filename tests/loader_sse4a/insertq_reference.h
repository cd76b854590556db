#pragma once
// INSERTQ's low-quadword result, written from the instruction's definition,
// and the host's own INSERTQ for comparison where the processor has it.

#include <cpuid.h>

#include <cstdint>

namespace ks::test {

inline uint64_t insertq_reference(uint64_t destination, uint64_t source, unsigned length,
                                  unsigned index) {
    const uint64_t mask = length >= 64 ? ~0ull : (1ull << length) - 1;
    const uint64_t field = (source & mask) << index;
    return (destination & ~(mask << index)) | field;
}

inline bool host_has_sse4a() {
    unsigned a, b, c, d;
    if (!__get_cpuid(0x80000000, &a, &b, &c, &d) || a <= 0x80000000) return false;
    __get_cpuid(0x80000001, &a, &b, &c, &d);
    return (c >> 6) & 1;
}

} // namespace ks::test
