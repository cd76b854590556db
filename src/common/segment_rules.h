#pragma once
// What the runtime accepts of a loaded segment in a boot image; the
// preparation refuses what the runtime would, so the user hears of it there.

#include <cstdint>

namespace ks {

inline constexpr uint64_t kSegmentPageSize = 4096;

// A segment starts on a page of its own and its flags are read, write and
// execute bits only.
constexpr bool segment_layout_valid(uint64_t vaddr, uint64_t flags) {
    return vaddr % kSegmentPageSize == 0 && flags <= 7;
}

} // namespace ks
