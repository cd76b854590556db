/*
 * Turns symbol names into 11-character identifiers through a suffixed SHA-1, and 16-bit ids into
 * short codes, both written in the alphabet of nid.h.
 */
#include "common/nid.h"

#include <openssl/evp.h>

#include <algorithm>

namespace ks {
namespace {
// The platform's fixed suffix appended to every symbol name before hashing.
constexpr uint8_t kNidSuffix[16] = {0x51, 0x8D, 0x64, 0xA6, 0x35, 0xDE, 0xD8, 0xC1,
                                    0xE6, 0xB0, 0x39, 0xB1, 0xC3, 0xE5, 0x52, 0x30};
} // namespace

std::string compute_nid(std::string_view symbol_name) {
    std::string message(symbol_name);
    message.append(reinterpret_cast<const char*>(kNidSuffix), sizeof(kNidSuffix));
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int digest_size = 0;
    EVP_Digest(message.data(), message.size(), digest, &digest_size, EVP_sha1(), nullptr);
    std::array<uint8_t, 8> bytes{};
    // The first eight digest bytes go in reversed, so digest[0] becomes the lowest byte of the
    // value encoded next.
    for (int i = 0; i < 8; ++i) bytes[i] = digest[7 - i];
    return base64_encode_8bytes_nid(bytes);
}

std::string base64_encode_8bytes_nid(const std::array<uint8_t, 8>& bytes) {
    uint64_t v = 0;
    for (uint8_t b : bytes) v = (v << 8) | b;
    std::string out;
    for (int shift = 58; shift >= 4; shift -= 6) out += kNidAlphabet[(v >> shift) & 63];
    // The loop wrote ten characters for the top 60 bits; the last four bits are padded with two
    // zero bits, and no '=' follows.
    out += kNidAlphabet[(v & 15) << 2];
    return out;
}

std::string encode_id(uint64_t table_value) {
    uint32_t id = static_cast<uint32_t>(table_value >> 48) & 0xFFFF;
    std::string out;
    // The body runs once even for id 0, which gives "A". Digits come out lowest first, hence the
    // reversal: 64 yields 'A' then 'B' and ends as "BA".
    do {
        out += kNidAlphabet[id & 63];
        id >>= 6;
    } while (id != 0);
    std::reverse(out.begin(), out.end());
    return out;
}

} // namespace ks
