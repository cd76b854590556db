#pragma once
// The content profile written by the preparation: 28 bytes, a magic and five
// little-endian 32-bit words.

#include <array>
#include <cstdint>
#include <string>

namespace ks {

struct ContentProfile {
  uint32_t version = 0;
  std::array<uint32_t, 4> params{};
  std::array<uint8_t, 20> raw{};  // the bytes after the magic, as read
};

enum class ContentProfileStatus { Ok, CannotOpen, Invalid };

// Reads and checks the file: exactly 28 bytes, magic "KSCONT01" or "DHCONT01".
ContentProfileStatus ReadContentProfile(const std::string& path, ContentProfile* out);

}  // namespace ks
