/*
 * Converts text for the GPU side: lower-casing, splitting, and moving between UTF-8 bytes and wide
 * strings. The two Unicode converters work one code point at a time and apply the same limits,
 * rejecting surrogates and values above 0x10FFFF. On the first bad unit they drop everything
 * converted so far and return an empty string, which looks the same as the result for empty input.
 */
#include "gpu/common/string_util.h"

#include <algorithm>
#include <cctype>

namespace Common {

std::string ToLower(std::string_view text) {
    std::string result{text};
    ToLowerInPlace(result);
    return result;
}

void ToLowerInPlace(std::string& text) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // bytes from 0x80 up would be as signed char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
}

std::vector<std::string> SplitString(std::string_view text, char delimiter) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // "a,,b," gives "a", "" and "b"; after the last comma start equals the size, so the loop ends.
    // Empty text gives no pieces.
    while (start < text.size()) {
        const std::size_t end = text.find(delimiter, start);
        if (end == std::string_view::npos) {
            pieces.emplace_back(text.substr(start));
            break;
        }
        pieces.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

std::string U8stringToString(std::u8string_view text) {
    return std::string{reinterpret_cast<const char*>(text.data()), text.size()};
}

std::string UTF16ToUTF8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (const wchar_t wc : text) {
        const auto cp = static_cast<char32_t>(wc);
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return {};
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            // Three-byte example: 0x20AC becomes E2 82 AC, from its top 4, middle 6 and low 6
            // bits.
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::wstring UTF8ToUTF16W(std::string_view text) {
    std::wstring out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        char32_t cp = 0;
        std::size_t extra = 0;
        char32_t min = 0;
        if (lead < 0x80) {
            cp = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            cp = lead & 0x1F;
            extra = 1;
            min = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            cp = lead & 0x0F;
            extra = 2;
            min = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            cp = lead & 0x07;
            extra = 3;
            min = 0x10000;
        } else {
            // Reached by a stray continuation byte (0x80 to 0xBF) or a lead of 0xF8 and above.
            return {};
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            if (i + k >= text.size()) {
                return {};
            }
            const auto cont = static_cast<unsigned char>(text[i + k]);
            if ((cont & 0xC0) != 0x80) {
                return {};
            }
            cp = (cp << 6) | (cont & 0x3F);
        }
        // The minimum rejects overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes
        // require.
        if (extra != 0 && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) {
            return {};
        }
        out.push_back(static_cast<wchar_t>(cp));
        i += extra + 1;
    }
    return out;
}

} // namespace Common
