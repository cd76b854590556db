#pragma once
// The first 8 bytes of a binary patch file.

#include <cstring>

namespace ks::patch {

inline bool IsBinaryPatchMagic(const char (&magic)[8]) {
    return std::memcmp(magic, "KSPATCH2", 8) == 0 || std::memcmp(magic, "DHPATCH2", 8) == 0;
}

} // namespace ks::patch
