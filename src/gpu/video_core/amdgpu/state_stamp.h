// The register-write change detector. Every register write of the packet
// interpreters (except user data and the compute block) goes through it; it
// keeps three generations that readers compare to skip work whose inputs did
// not change:
//   generation      any register changed
//   dyn_generation  a register that only drives dynamic state changed
//   rt_generation   a register that selects render targets changed
//
//   stamp.WriteRegs(regs.data() + index, values, count * 4, index);
//   stamp.Fold();               // before every draw and graphics dispatch
//   if (stamp.rt_generation != seen) { ... rebuild targets ... }
#pragma once

#include <array>
#include <cstring>

#include "gpu/shim/types.h"

namespace AmdGpu {

/// A block of consecutive registers: the first and how many.
struct RegBlock {
    u32 first;
    u32 count;
};

/// Registers that only drive dynamic state (viewports, scissors, depth bounds ...).
extern const std::array<RegBlock, 25> kDynRegBlocks;
/// Registers that select render targets.
extern const std::array<RegBlock, 8> kRtRegBlocks;

namespace Detail {
constexpr std::array<u8, 0x160> MakeUdWindowRemaining() {
    std::array<u8, 0x160> table{};
    for (u32 window = 0x0C; window < 0x160; window += 0x40) {
        for (u32 k = 0; k < 16; ++k) {
            table[window + k] = static_cast<u8>(16 - k);
        }
    }
    return table;
}
/// Per SH offset 0x000..0x15F: registers to the end of its user-data window.
inline constexpr std::array<u8, 0x160> kUdWindowRemaining = MakeUdWindowRemaining();
} // namespace Detail

/// Registers from a user-data register to the end of its window (0 outside
/// the six 16-register windows: SH offsets 0x0C, 0x4C, ... 0x14C, 16 each).
constexpr u32 UserDataWindowRemaining(u32 sh_offset) {
    return sh_offset < Detail::kUdWindowRemaining.size() ? Detail::kUdWindowRemaining[sh_offset]
                                                         : 0;
}

class GfxStateStamp {
public:
    static constexpr u32 kMaskBase = 0xA000;
    static constexpr u32 kMaskSpan = 0x3000;
    using Mask = std::array<u64, kMaskSpan / 64>;

    /// Builds the masks; detection is on when skip_caches is not 0.
    explicit GfxStateStamp(s32 skip_caches = 2);

    /// Stores `bytes` bytes of `source` at `destination` (register `first`)
    /// and sets the dirty flags when anything changed.
    void WriteRegs(u32* destination, const u32* source, u32 bytes, u32 first) {
        if (!enabled) {
            std::memmove(destination, source, bytes);
            return;
        }
        ++write_calls;
        if (!CompareAndStore(destination, source, bytes)) {
            return;
        }
        dirty = true;
        const u32 count = bytes / 4;
        if (dyn_mask_enabled && !dyn_dirty) {
            ++dyn_checks;
            dyn_dirty = MaskHits(dyn_mask, first, count);
        }
        if (rt_mask_enabled && !rt_dirty) {
            ++rt_checks;
            rt_dirty = MaskHits(rt_mask, first, count);
        }
    }
    /// As WriteRegs, but advances the generations at once.
    void WriteRegsImmediate(u32* destination, const u32* source, u32 bytes, u32 first);
    /// Turns pending dirty flags into generation steps.
    void Fold();
    /// Marks all three kinds dirty (when detection is on).
    void MarkAllDirty();

    /// Whether any mask bit of registers [first, first + count) is set.
    static bool MaskHits(const Mask& mask, u32 first, u32 count) {
        // Most writes touch a few registers inside the mask: one or two words.
        const u32 bit = first - kMaskBase;
        if (first >= kMaskBase && count <= 64 && bit + count <= kMaskSpan) {
            const u32 word = bit / 64;
            const u32 shift = bit % 64;
            const u64 span = count == 64 ? ~u64{0} : (u64{1} << count) - 1;
            if ((mask[word] >> shift) & span) {
                return true;
            }
            return shift + count > 64 && ((mask[word + 1] << (64 - shift)) & span) != 0;
        }
        return MaskHitsSlow(mask, first, count);
    }
    static bool MaskHitsSlow(const Mask& mask, u32 first, u32 count);

    u64 generation = 1;
    u64 dyn_generation = 1;
    u64 rt_generation = 1;
    bool dirty = false;
    bool dyn_dirty = false;
    bool rt_dirty = false;
    bool enabled = true;
    bool dyn_mask_enabled = true;
    bool rt_mask_enabled = true;
    Mask dyn_mask{};
    Mask rt_mask{};
    u64 write_calls = 0;
    u64 dyn_checks = 0;
    u64 rt_checks = 0;

private:
    /// Compares and stores; true when anything differed.
    static bool CompareAndStore(u32* destination, const u32* source, u32 bytes) {
        if (bytes > 64 || (bytes & 3) != 0) {
            return CompareAndStoreLong(destination, source, bytes);
        }
        u64 differed = 0;
        u32 at = 0;
        for (; at + 8 <= bytes; at += 8) {
            u64 old_value;
            u64 new_value;
            std::memcpy(&old_value, reinterpret_cast<const u8*>(destination) + at, 8);
            std::memcpy(&new_value, reinterpret_cast<const u8*>(source) + at, 8);
            differed |= old_value ^ new_value;
            std::memcpy(reinterpret_cast<u8*>(destination) + at, &new_value, 8);
        }
        if (at < bytes) {
            const u32 index = at / 4;
            differed |= destination[index] ^ source[index];
            destination[index] = source[index];
        }
        return differed != 0;
    }
    static bool CompareAndStoreLong(u32* destination, const u32* source, u32 bytes);
};

} // namespace AmdGpu
