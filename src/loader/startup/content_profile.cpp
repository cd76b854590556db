/*
 * Reads a 28-byte profile: an 8-byte tag, one of two accepted, then five 32-bit words, the version
 * and four parameters. `*out` is written only on success.
 */
#include "loader/startup/content_profile.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace ks {

ContentProfileStatus ReadContentProfile(const std::string& path, ContentProfile* out) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return ContentProfileStatus::CannotOpen;
  // One byte more than a valid file, so a longer one shows up as 29 read.
  uint8_t bytes[29];
  const size_t got = std::fread(bytes, 1, sizeof(bytes), f.get());
  if (got != 28) return ContentProfileStatus::Invalid;  // short, or longer than 28
  if (std::memcmp(bytes, "KSCONT01", 8) != 0 && std::memcmp(bytes, "DHCONT01", 8) != 0) {
    return ContentProfileStatus::Invalid;
  }
  ContentProfile p;
  std::memcpy(p.raw.data(), bytes + 8, p.raw.size());
  auto word = [&](size_t i) {
    const uint8_t* b = bytes + 8 + 4 * i;
    // Little-endian whatever the host: 01 02 00 00 gives 0x201, or 513.
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
  };
  p.version = word(0);
  for (size_t i = 0; i < 4; ++i) p.params[i] = word(i + 1);
  *out = p;
  return ContentProfileStatus::Ok;
}

}  // namespace ks
