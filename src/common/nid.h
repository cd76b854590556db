// Symbol identifiers (NIDs) and the base-64 library and module codes, shared
// by the preparation and the runtime.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ks {

// The character set of NIDs and codes: standard Base64 with '-' in place of '/'.
inline constexpr std::string_view kNidAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";

std::string compute_nid(std::string_view symbol_name);
std::string base64_encode_8bytes_nid(const std::array<uint8_t, 8>& bytes);
// Code of the 16-bit id in bits 48..63 of a library or module table value.
std::string encode_id(uint64_t table_value);

} // namespace ks
