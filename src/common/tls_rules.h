#pragma once
// The limits the runtime puts on thread-local storage templates; the
// preparation refuses what the runtime would, so the user hears of it there.

#include <cstdint>

namespace ks {

inline constexpr uint64_t kMaxTlsSize = 0x100000;  // memory size of one template
inline constexpr uint64_t kMaxTlsAlign = 0x1000;

// The alignment of the executable's TLS segment: 0 (none given) or a power
// of two up to a page.
constexpr bool tls_alignment_valid(uint64_t align) {
    return align == 0 || ((align & (align - 1)) == 0 && align <= kMaxTlsAlign);
}

// A template's sizes: its file bytes fit in its memory size, which is at
// most 1 MiB.
constexpr bool tls_sizes_valid(uint64_t filesz, uint64_t memsz) {
    return filesz <= memsz && memsz <= kMaxTlsSize;
}

} // namespace ks
