// trophy00.trp files: a big-endian header and named entries with data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ks::testing {

struct TrophyEntry {
    std::string name;  // up to 32 bytes; exactly 32 leaves no NUL
    std::vector<uint8_t> data;
    uint32_t flag = 0;
    // Stored in place of the real position and length, for damaged files.
    std::optional<uint64_t> pos_override, len_override;
};

std::vector<uint8_t> build_trophy_file(const std::vector<TrophyEntry>& entries, uint32_t entry_size = 64);

// A small valid PNG of one w x h RGBA image filled with `seed`-derived pixels.
std::vector<uint8_t> make_png(int width, int height, uint8_t seed);

} // namespace ks::testing
