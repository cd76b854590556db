#pragma once
// Hex byte lists and byte patterns as patch files write them: tokens separated
// by white space, each a hexadecimal number of at most 32 bits (an optional
// sign and "0x" allowed) of which the low byte counts.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ks::patch {

// A byte sequence to search for; `must_match[i]` is false for a wildcard.
struct BytePattern {
    std::vector<uint8_t> bytes;
    std::vector<bool> must_match;
};

// Reads one token. False when it is not wholly a hexadecimal number or does
// not fit in 32 bits; a negative number wraps modulo 2^32.
bool ReadHexToken(std::string_view token, uint32_t* value);

// "?" and "??" are wildcards. On a bad token returns false and names it in
// `bad_token`; `out` is then incomplete.
bool ParsePattern(std::string_view text, BytePattern* out, std::string* bad_token);

// Wildcard tokens are skipped; every other token gives one byte.
bool ParseHexBytes(std::string_view text, std::vector<uint8_t>* out, std::string* bad_token);

// Calls `each` with every token of `text`, split at white space.
template <typename Each> void ForEachToken(std::string_view text, Each&& each) {
    auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    };
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && space(text[at])) ++at;
        size_t end = at;
        while (end < text.size() && !space(text[end])) ++end;
        if (end > at && !each(text.substr(at, end - at))) return;
        at = end;
    }
}

} // namespace ks::patch
