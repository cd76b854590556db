#pragma once
// UTF-16 (the game's text buffers) to and from UTF-8 (the window's text),
// bounded on both sides. Unpaired surrogates and invalid UTF-8 are dropped.

#include <cstddef>
#include <cstdint>
#include <string>

namespace dovo4::runtime::services {

// Text of up to `max_units` units (or to the first 0 unit), as UTF-8 of at
// most `max_bytes` bytes; a character that would not fit ends the text.
std::string utf16_to_utf8(const uint16_t* text, size_t max_units, size_t max_bytes);

// Writes at most `capacity` units of text and one 0 unit after them
// (capacity + 1 units at most); a character that does not fit ends the text.
// Returns the number of text units written.
size_t utf8_to_utf16(const std::string& text, uint16_t* out, size_t capacity);

}  // namespace dovo4::runtime::services
