// A run of mip levels and array layers of an image.
#pragma once

#include "gpu/shim/types.h"

namespace VideoCore {

/// A run of mip levels and array layers; packs into one 64-bit word (the
/// word with every bit set stands for the whole image).
struct SubresourceRange {
    u16 base_level = 0;
    u16 base_layer = 0;
    u16 level_count = 1;
    u16 layer_count = 1;

    u64 Pack() const {
        return u64{base_level} | (u64{base_layer} << 16) | (u64{level_count} << 32) |
               (u64{layer_count} << 48);
    }
    bool operator==(const SubresourceRange&) const = default;
};

inline constexpr u64 kWholeImageRangeKey = ~u64{0};

} // namespace VideoCore
