/*
 * Turns white-space separated hex text into plain bytes or into a pattern with its mask. Both
 * parsers walk the text with ForEachToken and convert through ReadHexToken. Their callbacks return
 * `ok`, so the walk ends at the first bad token and that one is reported.
 */
#include "loader/patches/hex_tokens.h"

namespace ks::patch {
namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_wildcard(std::string_view token) { return token == "?" || token == "??"; }

} // namespace

bool ReadHexToken(std::string_view token, uint32_t* value) {
    bool negative = false;
    if (!token.empty() && (token[0] == '+' || token[0] == '-')) {
        negative = token[0] == '-';
        token.remove_prefix(1);
    }
    // The length test keeps a bare "0x" whole; its 'x' then fails as a digit.
    if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X'))
        token.remove_prefix(2);
    if (token.empty()) return false;
    uint64_t magnitude = 0;
    for (char c : token) {
        const int digit = hex_digit(c);
        if (digit < 0) return false;
        magnitude = magnitude * 16 + static_cast<uint64_t>(digit);
        // Checked after each digit, so the 64-bit magnitude cannot overflow however long the token
        // is; leading zeros cost nothing.
        if (magnitude > 0xFFFFFFFFu) return false;
    }
    *value = static_cast<uint32_t>(negative ? 0 - magnitude : magnitude);
    return true;
}

bool ParsePattern(std::string_view text, BytePattern* out, std::string* bad_token) {
    bool ok = true;
    ForEachToken(text, [&](std::string_view token) {
        uint32_t value = 0;
        if (is_wildcard(token)) {
            // The filler byte keeps `bytes` and `must_match` equally long, as index i addresses
            // both.
            out->bytes.push_back(0);
            out->must_match.push_back(false);
        } else if (ReadHexToken(token, &value)) {
            // Only the low byte stays: "1234" gives 34 and "-1" gives FF.
            out->bytes.push_back(static_cast<uint8_t>(value));
            out->must_match.push_back(true);
        } else {
            *bad_token = token;
            ok = false;
        }
        return ok;
    });
    return ok;
}

bool ParseHexBytes(std::string_view text, std::vector<uint8_t>* out, std::string* bad_token) {
    bool ok = true;
    ForEachToken(text, [&](std::string_view token) {
        uint32_t value = 0;
        if (is_wildcard(token)) return true;
        if (ReadHexToken(token, &value)) {
            out->push_back(static_cast<uint8_t>(value));
        } else {
            *bad_token = token;
            ok = false;
        }
        return ok;
    });
    return ok;
}

} // namespace ks::patch
