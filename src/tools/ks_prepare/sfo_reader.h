// param.sfo into a key/value dictionary.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace ks {

using SfoValue = std::variant<std::string, uint32_t>;
using SfoDictionary = std::map<std::string, SfoValue>;

SfoDictionary parse_sfo(const std::vector<uint8_t>& bytes);

// The string entry `key`, or `fallback` when it is absent or holds an integer.
std::string sfo_string(const SfoDictionary& info, const std::string& key, const std::string& fallback);
// The integer entry `key`, or 0 when it is absent or holds text.
uint32_t sfo_integer(const SfoDictionary& info, const std::string& key);

} // namespace ks
