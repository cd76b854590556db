// The key by which imports are matched with exports across files.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <utility>

namespace ks {

struct SymbolIdentity {
    std::string nid;
    std::pair<std::string, uint16_t> lib;  // clear library name, version
    std::pair<std::string, uint16_t> mod;  // clear module name, version

    // Ordered by NID, library name, library version, module name, module version.
    auto operator<=>(const SymbolIdentity&) const = default;
    bool operator==(const SymbolIdentity&) const = default;
};

} // namespace ks
