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

/// Registers from a user-data register to the end of its window (0 outside
/// the six 16-register windows), indexed by SH offset 0x000..0x15F.
u32 UserDataWindowRemaining(u32 sh_offset);

class GfxStateStamp {
public:
    static constexpr u32 kMaskBase = 0xA000;
    static constexpr u32 kMaskSpan = 0x3000;
    using Mask = std::array<u64, kMaskSpan / 64>;

    /// Builds the masks; detection is on when skip_caches is not 0.
    explicit GfxStateStamp(s32 skip_caches = 2);

    /// Stores `bytes` bytes of `source` at `destination` (register `first`)
    /// and sets the dirty flags when anything changed.
    void WriteRegs(u32* destination, const u32* source, u32 bytes, u32 first);
    /// As WriteRegs, but advances the generations at once.
    void WriteRegsImmediate(u32* destination, const u32* source, u32 bytes, u32 first);
    /// Turns pending dirty flags into generation steps.
    void Fold();
    /// Marks all three kinds dirty (when detection is on).
    void MarkAllDirty();

    /// Whether any mask bit of registers [first, first + count) is set.
    static bool MaskHits(const Mask& mask, u32 first, u32 count);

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
    static bool CompareAndStore(u32* destination, const u32* source, u32 bytes);
};

} // namespace AmdGpu
