/*
 * Converts text between UTF-16 and UTF-8 one character at a time, with a code point as the middle
 * step. Each direction decodes a character, checks that its whole encoded form still fits, and
 * only then appends it, so a limit never cuts a character in half. Bad input is skipped and the
 * conversion goes on after it, while a full output ends it.
 */
#include "runtime/services/utf_text.h"

namespace dovo4::runtime::services {
namespace {

bool is_high_surrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Picks the shortest form for the code: 0x20AC lies below 0x10000 and becomes the three bytes E2
// 82 AC.
std::string encode_utf8(uint32_t code) {
    std::string bytes;
    if (code < 0x80) {
        bytes += static_cast<char>(code);
    } else if (code < 0x800) {
        bytes += static_cast<char>(0xC0 | (code >> 6));
        bytes += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        bytes += static_cast<char>(0xE0 | (code >> 12));
        bytes += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        bytes += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        bytes += static_cast<char>(0xF0 | (code >> 18));
        bytes += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        bytes += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        bytes += static_cast<char>(0x80 | (code & 0x3F));
    }
    return bytes;
}

// Decodes one character at `i`, advancing `i`; false for an invalid
// sequence (which is skipped one byte at a time).
bool decode_utf8(const std::string& text, size_t& i, uint32_t& code) {
    const auto lead = static_cast<uint8_t>(text[i]);
    size_t length;
    uint32_t minimum;
    if (lead < 0x80) {
        code = lead;
        ++i;
        return true;
    } else if ((lead & 0xE0) == 0xC0) {
        // The minimum is the smallest code that needs this length; it lets the check below refuse
        // overlong forms such as C0 80, which decodes to 0.
        length = 2, code = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code = lead & 0x07, minimum = 0x10000;
    } else {
        ++i;
        return false;
    }
    if (i + length > text.size()) {
        ++i;
        return false;
    }
    for (size_t k = 1; k < length; ++k) {
        const auto next = static_cast<uint8_t>(text[i + k]);
        if ((next & 0xC0) != 0x80) {
            // Only the lead byte is dropped, so a good character behind it survives: in C3 41 the
            // C3 goes and the 41 is read next as "A".
            ++i;
            return false;
        }
        code = (code << 6) | (next & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || is_high_surrogate(code) || is_low_surrogate(code)) {
        ++i;
        return false;
    }
    i += length;
    return true;
}

}  // namespace

std::string utf16_to_utf8(const uint16_t* text, size_t max_units, size_t max_bytes) {
    std::string out;
    if (!text) return out;
    for (size_t i = 0; i < max_units && text[i] != 0; ++i) {
        uint32_t code = text[i];
        if (is_high_surrogate(code)) {
            // Only the high half is skipped; the unit after it is then judged by itself.
            if (i + 1 >= max_units || !is_low_surrogate(text[i + 1])) continue;
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (is_low_surrogate(code)) {
            continue;
        }
        const std::string bytes = encode_utf8(code);
        if (out.size() + bytes.size() > max_bytes) break;
        out += bytes;
    }
    return out;
}

size_t utf8_to_utf16(const std::string& text, uint16_t* out, size_t capacity) {
    size_t written = 0;
    for (size_t i = 0; i < text.size();) {
        uint32_t code;
        if (!decode_utf8(text, i, code)) continue;
        if (code < 0x10000) {
            if (written + 1 > capacity) break;
            out[written++] = static_cast<uint16_t>(code);
        } else {
            if (written + 2 > capacity) break;
            // The reverse split: 0x1F600 less 0x10000 is 0xF600, whose upper bits 0x3D and lower
            // bits 0x200 give D83D DE00.
            code -= 0x10000;
            out[written++] = static_cast<uint16_t>(0xD800 + (code >> 10));
            out[written++] = static_cast<uint16_t>(0xDC00 + (code & 0x3FF));
        }
    }
    out[written] = 0;
    return written;
}

}  // namespace dovo4::runtime::services
