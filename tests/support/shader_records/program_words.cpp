/*
 * Appends a six-word block, holding a signature, the code length and the hash, to a copy of the
 * code.
 */
#include "shader_records/program_words.h"

#include <array>
#include <cstring>

namespace ks::test {

std::vector<u32> WithBinaryInfo(std::span<const u32> code, u64 hash) {
    std::vector<u32> words(code.begin(), code.end());
    std::array<u32, 6> block{};
    std::memcpy(block.data(), "OrbShdr", 7);
    // Three code words store 3 << 10 = 0xC00.
    block[2] = static_cast<u32>(code.size()) << 10;
    block[4] = static_cast<u32>(hash);
    block[5] = static_cast<u32>(hash >> 32);
    words.insert(words.end(), block.begin(), block.end());
    return words;
}

} // namespace ks::test
