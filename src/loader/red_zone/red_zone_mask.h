#pragma once
// A set of red-zone bytes: bit i stands for the byte at (stack pointer - 128
// + i) as seen at the point the set describes.

#include <bitset>
#include <cstdint>

namespace ks::loader::red_zone {

inline constexpr int kRedZoneSize = 128;

using RedZoneMask = std::bitset<kRedZoneSize>;

// Moves a set seen after an instruction that changed the stack pointer by
// `delta` to the stack pointer before it: bit i becomes bit delta + i; bits
// that leave 0..127 are dropped. An unknown delta leaves the set as it is.
inline RedZoneMask TranslateRedZoneMask(const RedZoneMask& after, bool delta_known, int64_t delta) {
    if (!delta_known || delta == 0) return after;
    if (delta >= kRedZoneSize || delta <= -kRedZoneSize) return {};
    return delta > 0 ? after << static_cast<size_t>(delta) : after >> static_cast<size_t>(-delta);
}

} // namespace ks::loader::red_zone
