// Small string conversions of the GPU side.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Common {

/// Lower-cased copy (per byte, the C locale's rule).
std::string ToLower(std::string_view text);
void ToLowerInPlace(std::string& text);

/// Pieces between delimiters in order; empty pieces between adjacent
/// delimiters are kept, a trailing delimiter adds no empty piece.
std::vector<std::string> SplitString(std::string_view text, char delimiter);

/// The same bytes as an ordinary string.
std::string U8stringToString(std::u8string_view text);

/// Wide text (one code point per wchar_t on this host) to UTF-8; empty when
/// the text holds an invalid code point.
std::string UTF16ToUTF8(std::wstring_view text);
/// UTF-8 to wide text; empty when the bytes are not valid UTF-8.
std::wstring UTF8ToUTF16W(std::string_view text);

} // namespace Common
