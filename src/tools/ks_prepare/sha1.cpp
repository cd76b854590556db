/*
 * Computes SHA-1 over data given in pieces. update passes bytes to the block buffer, which calls
 * process_block back with blocks to fold into h_, and finalize pads, serialises h_ and resets for
 * the next message.
 */
#include "tools/ks_prepare/sha1.h"

#include <cstring>

namespace ks {
namespace {
// `n` must stay within 1 to 31, because a shift by 32 is undefined.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
} // namespace

void SHA1::reset() {
    h_[0] = 0x67452301; h_[1] = 0xEFCDAB89; h_[2] = 0x98BADCFE; h_[3] = 0x10325476; h_[4] = 0xC3D2E1F0;
    buffer_.reset();
}

void SHA1::process_block(const uint8_t* block) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i)
        w[i] = (uint32_t(block[4 * i]) << 24) | (uint32_t(block[4 * i + 1]) << 16) |
               (uint32_t(block[4 * i + 2]) << 8) | uint32_t(block[4 * i + 3]);
    // Expands the block's 16 big-endian words to 80, each from four earlier ones.
    for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f, k;
        if (i < 20) { f = (b & c) | (~b & d); k = 0x5A827999; }
        else if (i < 40) { f = b ^ c ^ d; k = 0x6ED9EBA1; }
        else if (i < 60) { f = (b & c) | (b & d) | (c & d); k = 0x8F1BBCDC; }
        else { f = b ^ c ^ d; k = 0xCA62C1D6; }
        uint32_t t = rotl(a, 5) + f + e + k + w[i];
        e = d; d = c; c = rotl(b, 30); b = a; a = t;
    }
    h_[0] += a; h_[1] += b; h_[2] += c; h_[3] += d; h_[4] += e;
}

void SHA1::update(const void* data, size_t length) {
    buffer_.update(data, length, [this](const uint8_t* block) { process_block(block); });
}

std::array<uint8_t, 20> SHA1::finalize() {
    // Padding can run process_block again, so it must come before h_ is read.
    buffer_.pad([this](const uint8_t* block) { process_block(block); });
    std::array<uint8_t, 20> out{};
    // Most significant byte first: 0x67452301 would come out as 67 45 23 01.
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<uint8_t>(h_[i] >> (24 - 8 * j));
    reset();
    return out;
}

} // namespace ks
