/*
 * Decodes the bytes of a param.sfo into a dictionary of typed values and answers lookups in it.
 * parse_sfo walks the fixed-size index behind the header, where an entry gives offsets into a key
 * table and a data table whose bases the header holds. Input shorter than the header yields an
 * empty dictionary and a wrong signature throws, while a damaged entry is skipped without failing
 * the rest.
 */
#include "tools/ks_prepare/sfo_reader.h"

#include "tools/ks_prepare/byte_order.h"

#include <cstring>
#include <stdexcept>

namespace ks {
namespace {
constexpr uint32_t kSfoMagic = 0x46535000;
constexpr uint16_t kSfoInteger = 0x0404;
constexpr uint64_t kSfoHeaderSize = 20;
constexpr uint64_t kSfoEntrySize = 16;
} // namespace

SfoDictionary parse_sfo(const std::vector<uint8_t>& bytes) {
    SfoDictionary dict;
    if (bytes.size() <= 19) return dict;
    const uint8_t* data = bytes.data();
    const uint64_t size = bytes.size();
    if (read_u32_le(data) != kSfoMagic) throw std::runtime_error("bad SFO signature");
    const uint32_t key_table = read_u32_le(data + 8);
    const uint32_t data_table = read_u32_le(data + 12);
    const uint32_t count = read_u32_le(data + 16);
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t at = kSfoHeaderSize + kSfoEntrySize * i;
        // Later entries lie further on still, so the first one past the end stops the walk.
        if (!range_fits(at, kSfoEntrySize, size)) break;
        const uint16_t key_offset = read_u16_le(data + at);
        const uint16_t format = read_u16_le(data + at + 2);
        const uint32_t length = read_u32_le(data + at + 4);
        const uint32_t value_offset = read_u32_le(data + at + 12);

        const uint32_t key_start = key_table + key_offset;  // 32-bit sums, as stored
        if (key_start >= size) continue;
        // The string constructor below reads up to a NUL, so one must exist inside the file.
        const void* nul = std::memchr(data + key_start, 0, size - key_start);
        if (!nul) continue;
        std::string key(reinterpret_cast<const char*>(data + key_start));

        const uint32_t value_start = data_table + value_offset;
        if (!range_fits(value_start, length, size)) continue;
        const uint8_t* value = data + value_start;
        if (format == kSfoInteger) {
            // Only `length` bytes were range-checked, and the read takes four.
            if (length < 4) continue;
            dict[key] = read_u32_le(value);
        } else {
            // Any other format counts as text. Trailing NULs are dropped: a length of 4 holding
            // "abc" and a NUL gives "abc", and all zeros give an empty string.
            uint32_t end = length;
            while (end > 0 && value[end - 1] == 0) --end;
            dict[key] = std::string(reinterpret_cast<const char*>(value), end);
        }
    }
    return dict;
}

std::string sfo_string(const SfoDictionary& info, const std::string& key, const std::string& fallback) {
    auto it = info.find(key);
    if (it == info.end()) return fallback;
    if (const auto* text = std::get_if<std::string>(&it->second)) return *text;
    return fallback;
}

uint32_t sfo_integer(const SfoDictionary& info, const std::string& key) {
    auto it = info.find(key);
    if (it == info.end()) return 0;
    if (const auto* value = std::get_if<uint32_t>(&it->second)) return *value;
    return 0;
}

} // namespace ks
