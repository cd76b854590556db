#pragma once
// Reading single values from a game's param.sfo.

#include <cstddef>
#include <cstdint>
#include <string>

namespace ks {

// Looks up `key` in the param.sfo at `path` (at most the first 64 KiB are
// read). An integer entry (format 0x0404, at least 4 bytes) goes to
// `int_out` when given; otherwise up to capacity - 1 bytes of the value go to
// `text` followed by a NUL (nothing when capacity is 0). Returns whether the
// key was found; a missing or malformed file is "not found".
bool sfo_value(const char* path, const char* key, char* text, size_t capacity, uint32_t* int_out);

// Convenience forms over sfo_value.
bool SfoText(const std::string& path, const char* key, size_t capacity, std::string* out);
bool SfoInteger(const std::string& path, const char* key, uint32_t* out);

}  // namespace ks
