/*
 * Builds trophy files in memory, and small PNG images to put in them. build_trophy_file reserves
 * the header and table, then appends each entry's data and fills in its row, and writes the total
 * size last. The image writer is compiled into this file with static linkage, so it does not
 * collide with another copy in the program.
 */
#include "trophy_file.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include <algorithm>
#include <cstring>

namespace ks::testing {
namespace {

// Overwrites bytes that must already exist: 64 in four bytes becomes 00 00 00 40.
void put_be(std::vector<uint8_t>& out, size_t at, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * (bytes - 1 - i)));
}

} // namespace

std::vector<uint8_t> build_trophy_file(const std::vector<TrophyEntry>& entries, uint32_t entry_size) {
    const size_t table_end = 96 + size_t(entry_size) * entries.size();
    std::vector<uint8_t> out(table_end + 4, 0);  // the last entry's flag word may reach past a 48-byte entry
    put_be(out, 0, 0xDCA24D00, 4);
    put_be(out, 4, 3, 4);
    put_be(out, 16, entries.size(), 4);
    put_be(out, 20, entry_size, 4);
    for (size_t i = 0; i < entries.size(); ++i) {
        const TrophyEntry& e = entries[i];
        // Data starts on 16-byte boundaries. Five 64-byte entries end at 416, the spare word makes
        // 420, and the first data lands at 432.
        out.resize((out.size() + 15) & ~size_t(15));
        const uint64_t pos = out.size();
        out.insert(out.end(), e.data.begin(), e.data.end());
        const size_t at = 96 + entry_size * i;
        std::memcpy(&out[at], e.name.data(), std::min<size_t>(e.name.size(), 32));
        put_be(out, at + 32, e.pos_override.value_or(pos), 8);
        put_be(out, at + 40, e.len_override.value_or(e.data.size()), 8);
        put_be(out, at + 48, e.flag, 4);
    }
    put_be(out, 8, out.size(), 8);
    return out;
}

std::vector<uint8_t> make_png(int width, int height, uint8_t seed) {
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    // Wraps at 256; seed 1 starts 31, 38, 45.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(seed * 31 + i * 7);
    std::vector<uint8_t> png;
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            auto* bytes = static_cast<std::vector<uint8_t>*>(context);
            bytes->insert(bytes->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        },
        &png, width, height, 4, pixels.data(), width * 4);
    return png;
}

} // namespace ks::testing
