// Little-endian stores and loads of the boot image formats, and the
// overflow-safe range test every reader uses before it touches input bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ks {

inline void write_u32_le(uint8_t* dst, uint32_t v) {
    for (int i = 0; i < 4; ++i) dst[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void write_u64_le(uint8_t* dst, uint64_t v) {
    for (int i = 0; i < 8; ++i) dst[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void write_i64_le(uint8_t* dst, int64_t v) { write_u64_le(dst, static_cast<uint64_t>(v)); }

inline uint16_t read_u16_le(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t read_u32_le(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t read_u64_le(const uint8_t* p) {
    return uint64_t(read_u32_le(p)) | (uint64_t(read_u32_le(p + 4)) << 32);
}
inline int64_t read_i64_le(const uint8_t* p) { return static_cast<int64_t>(read_u64_le(p)); }

inline uint32_t read_u32_be(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline uint64_t read_u64_be(const uint8_t* p) {
    return (uint64_t(read_u32_be(p)) << 32) | uint64_t(read_u32_be(p + 4));
}

// True when [offset, offset + length) lies inside [0, size), without overflow.
inline bool range_fits(uint64_t offset, uint64_t length, uint64_t size) {
    return offset <= size && length <= size - offset;
}

// True when [offset, offset + length) lies inside [start, start + span).
inline bool range_inside(uint64_t offset, uint64_t length, uint64_t start, uint64_t span) {
    return offset >= start && range_fits(offset - start, length, span);
}

} // namespace ks
