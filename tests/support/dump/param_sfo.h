// param.sfo files with text and integer entries.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace ks::testing {

struct SfoEntry {
    std::string key;
    std::variant<std::string, uint32_t> value;
};

std::vector<uint8_t> build_param_sfo(const std::vector<SfoEntry>& entries);

} // namespace ks::testing
