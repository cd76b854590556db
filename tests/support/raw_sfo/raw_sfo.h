#pragma once
// param.sfo images with full control over the layout, for readers that must
// survive hostile offsets and lengths.

#include <cstdint>
#include <string>
#include <vector>

namespace ks::testing {

struct RawSfoEntry {
  std::string key;
  uint16_t format = 0x0204;  // 0x0204 text, 0x0404 integer
  std::vector<uint8_t> value;
  // When set, replace the computed field (to point somewhere hostile).
  int64_t key_offset = -1;
  int64_t length = -1;
  int64_t data_offset = -1;
};

inline std::vector<uint8_t> Text(const std::string& s) {
  std::vector<uint8_t> v(s.begin(), s.end());
  v.push_back(0);
  return v;
}

inline std::vector<uint8_t> U32(uint32_t x) {
  return {uint8_t(x), uint8_t(x >> 8), uint8_t(x >> 16), uint8_t(x >> 24)};
}

// Header (magic, version, key table, data table, count), entries, keys, data.
inline std::vector<uint8_t> RawSfo(const std::vector<RawSfoEntry>& entries, int64_t count = -1) {
  std::vector<uint8_t> keys, data, table;
  auto put32 = [](std::vector<uint8_t>& v, uint32_t x) {
    const auto b = U32(x);
    v.insert(v.end(), b.begin(), b.end());
  };
  for (const auto& e : entries) {
    const uint32_t key_off = e.key_offset >= 0 ? uint32_t(e.key_offset) : uint32_t(keys.size());
    table.push_back(uint8_t(key_off));
    table.push_back(uint8_t(key_off >> 8));
    table.push_back(uint8_t(e.format));
    table.push_back(uint8_t(e.format >> 8));
    put32(table, e.length >= 0 ? uint32_t(e.length) : uint32_t(e.value.size()));
    put32(table, uint32_t(e.value.size()));
    put32(table, e.data_offset >= 0 ? uint32_t(e.data_offset) : uint32_t(data.size()));
    keys.insert(keys.end(), e.key.begin(), e.key.end());
    keys.push_back(0);
    data.insert(data.end(), e.value.begin(), e.value.end());
  }
  std::vector<uint8_t> out = {0x00, 'P', 'S', 'F', 0x01, 0x01, 0, 0};
  const uint32_t key_table = uint32_t(20 + table.size());
  put32(out, key_table);
  put32(out, uint32_t(key_table + keys.size()));
  put32(out, count >= 0 ? uint32_t(count) : uint32_t(entries.size()));
  out.insert(out.end(), table.begin(), table.end());
  out.insert(out.end(), keys.begin(), keys.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

}  // namespace ks::testing
