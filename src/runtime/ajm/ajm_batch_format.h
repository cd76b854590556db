#pragma once
// The layout of a batch buffer: chunks with a u64 header (tag in bits 0..5,
// a tag value in bits 6..31, the byte count of what follows in bits 32..63).

#include <cstdint>

namespace dovo4::runtime::ajm {

enum ChunkTag : uint32_t {
    kTagJob = 0,
    kTagInput = 1,
    kTagControlInput = 2,
    kTagControlFlags = 3,
    kTagRunFlags = 4,
    kTagReturnAddress = 6,
    kTagInline = 7,
    kTagOutput = 17,
    kTagSideband = 18,
};

inline constexpr uint32_t kMaxJobBuffers = 16;

inline uint64_t chunk_header(uint32_t tag, uint32_t value, uint32_t size) {
    return uint64_t{tag & 0x3F} | uint64_t{value & 0x3FFFFFF} << 6 | uint64_t{size} << 32;
}
inline uint32_t chunk_tag(uint64_t header) { return static_cast<uint32_t>(header & 0x3F); }
inline uint32_t chunk_value(uint64_t header) { return static_cast<uint32_t>((header >> 6) & 0x3FFFFFF); }
inline uint32_t chunk_size(uint64_t header) { return static_cast<uint32_t>(header >> 32); }

// Flags chunks carry flag bits 32..51 in the value and bits 0..31 in the
// upper word.
inline uint64_t flags_header(uint32_t tag, uint64_t flags) {
    return uint64_t{tag} | ((flags >> 32) & 0xFFFFF) << 6 | (flags & 0xFFFFFFFF) << 32;
}
inline uint64_t flags_of_header(uint64_t header) { return uint64_t{chunk_value(header)} << 32 | header >> 32; }

} // namespace dovo4::runtime::ajm
