/*
 * Finds one key in a param.sfo by reading the start of the file into memory and walking its index.
 * The header gives the offsets of the key table and the data table, and each index entry adds its
 * own offsets to them. sfo_value does the whole lookup and reads the file anew on each call;
 * SfoText and SfoInteger only choose which output it fills.
 */
#include "loader/startup/param_sfo.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace ks {
namespace {

constexpr size_t kMaxRead = 65536;
constexpr uint32_t kMagic = 0x46535000;  // "\0PSF"
constexpr size_t kHeaderSize = 20;
constexpr size_t kEntrySize = 16;
constexpr uint16_t kFormatInteger = 0x0404;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

bool sfo_value(const char* path, const char* key, char* text, size_t capacity, uint32_t* int_out) {
  if (!path || !key) return false;
  std::vector<uint8_t> data(kMaxRead);
  size_t size = 0;
  {
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path, "rb"), &std::fclose);
    if (!f) return false;
    size = std::fread(data.data(), 1, data.size(), f.get());
  }
  if (size < kHeaderSize || Le32(data.data()) != kMagic) return false;
  const uint64_t key_table = Le32(&data[8]);
  const uint64_t data_table = Le32(&data[12]);
  const uint64_t count = Le32(&data[16]);
  const size_t key_len = std::strlen(key);

  // All arithmetic is 64-bit: offsets come straight from the file.
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t at = kHeaderSize + i * kEntrySize;
    // The count may promise more entries than were read, so the walk ends at the first one not
    // wholly inside. With size 52, the entries at 20 and 36 fit and the one at 52 stops the loop.
    if (at + kEntrySize > size) break;
    const uint8_t* e = &data[at];
    const uint64_t key_at = key_table + Le16(e);
    const uint16_t format = Le16(e + 2);
    const uint64_t length = Le32(e + 4);
    const uint64_t value_at = data_table + Le32(e + 12);
    // A damaged entry is passed over and the search goes on. The key_at test also keeps the
    // subtraction below from wrapping.
    if (key_at >= size || value_at + length > size) continue;
    // NUL-terminated key, compared without reading past the data.
    const size_t room = size - key_at;
    // The room test must stay first, since it bounds both reads after it. The terminator test
    // keeps "TITLE" from matching "TITLE_ID".
    if (room < key_len + 1 || std::memcmp(&data[key_at], key, key_len) != 0 ||
        data[key_at + key_len] != 0) {
      continue;
    }
    // An entry that fits no given output, such as text asked for through SfoInteger, still counts
    // as found but writes nothing, so the caller's preset value stands.
    if (format == kFormatInteger && length >= 4 && int_out) {
      *int_out = Le32(&data[value_at]);
    } else if (text && capacity > 0) {
      // One byte is held back for the NUL: a 20-byte value with capacity 16 yields 15 bytes.
      const size_t n = length < capacity - 1 ? static_cast<size_t>(length) : capacity - 1;
      std::memcpy(text, &data[value_at], n);
      text[n] = '\0';
    }
    return true;
  }
  return false;
}

bool SfoText(const std::string& path, const char* key, size_t capacity, std::string* out) {
  // Zero-filled with one byte to spare, so the buffer is a valid C string even when capacity is 0
  // and nothing is written.
  std::vector<char> buf(capacity + 1, '\0');
  if (!sfo_value(path.c_str(), key, buf.data(), capacity, nullptr)) return false;
  *out = buf.data();  // stops at the value's own NUL
  return true;
}

bool SfoInteger(const std::string& path, const char* key, uint32_t* out) {
  return sfo_value(path.c_str(), key, nullptr, 0, out);
}

}  // namespace ks
