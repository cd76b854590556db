/*
 * Turns two lists of register blocks into bitmaps with one bit per register, and tests changed
 * writes against them to decide which generation counters step. A write is first compared with the
 * stored registers, and an identical one goes no further. Writes through WriteRegs only raise
 * dirty flags, which Fold later turns into at most one step per counter, while WriteRegsImmediate
 * steps the counters itself. Readers that compare generations therefore need Fold to run between
 * the writes and the comparison.
 */
#include "gpu/video_core/amdgpu/state_stamp.h"

#include <algorithm>
#include <cstring>

namespace AmdGpu {

// Blocks must lie within [0xA000, 0xD000), because SetBlocks does not check its index into the
// mask.
const std::array<RegBlock, 25> kDynRegBlocks = {{
    {0xA081, 2},  // window scissor
    {0xA00C, 2},  // screen scissor
    {0xA090, 2},  // generic scissor
    {0xA080, 1},  // window offset
    {0xA205, 1},  // PA_SU_SC_MODE_CNTL
    {0xA206, 1},  // PA_CL_VTE_CNTL
    {0xA10F, 96}, // 16 viewport transforms
    {0xA0B4, 32}, // 16 viewport depth ranges
    {0xA094, 32}, // 16 viewport scissors
    {0xA204, 1},  // PA_CL_CLIP_CNTL
    {0xA292, 1},  // PA_SC_MODE_CNTL_0
    {0xA010, 8},  // depth buffer
    {0xA200, 1},  // depth control
    {0xA000, 1},  // DB_RENDER_CONTROL
    {0xA008, 1},  // depth bounds min
    {0xA009, 1},  // depth bounds max
    {0xA2DF, 5},  // polygon offset
    {0xA10B, 1},  // stencil control
    {0xA10C, 1},  // stencil front
    {0xA10D, 1},  // stencil back
    {0xA2A5, 1},  // primitive restart enable
    {0xA103, 1},  // primitive restart index
    {0xC242, 1},  // primitive type
    {0xA282, 1},  // line control
    {0xA105, 4},  // blend constants
}};

// 0xA000 and the block at 0xA010 are also in kDynRegBlocks, so a change there moves both
// generations.
const std::array<RegBlock, 8> kRtRegBlocks = {{
    {0xA318, 120}, // 8 colour targets
    {0xA08E, 1},   // CB_TARGET_MASK
    {0xA010, 8},   // depth buffer
    {0xA002, 1},   // depth view
    {0xA005, 1},   // HTILE base
    {0xA000, 1},   // DB_RENDER_CONTROL
    {0xA00B, 1},   // depth clear
    {0xA00A, 1},   // stencil clear
}};

namespace {

void SetBlocks(GfxStateStamp::Mask& mask, const RegBlock* blocks, size_t count) {
    for (size_t b = 0; b < count; ++b) {
        for (u32 reg = blocks[b].first; reg < blocks[b].first + blocks[b].count; ++reg) {
            // Register 0xA205 becomes bit 517, which is bit 5 of word 8.
            const u32 bit = reg - GfxStateStamp::kMaskBase;
            mask[bit / 64] |= u64{1} << (bit % 64);
        }
    }
}

} // namespace

GfxStateStamp::GfxStateStamp(s32 skip_caches) {
    SetBlocks(dyn_mask, kDynRegBlocks.data(), kDynRegBlocks.size());
    SetBlocks(rt_mask, kRtRegBlocks.data(), kRtRegBlocks.size());
    enabled = dyn_mask_enabled = rt_mask_enabled = skip_caches != 0;
}

bool GfxStateStamp::MaskHitsSlow(const Mask& mask, u32 first, u32 count) {
    u32 begin = first < kMaskBase ? kMaskBase : first;
    // Summed in 64 bits so that a range near the top of u32 does not wrap to a small end.
    const u64 last = u64{first} + count;
    const u32 end = last > kMaskBase + kMaskSpan ? kMaskBase + kMaskSpan : static_cast<u32>(last);
    // Covers a zero count as well as ranges wholly outside the mask.
    if (begin >= end) {
        return false;
    }
    begin -= kMaskBase;
    const u32 stop = end - kMaskBase;
    while (begin < stop) {
        const u32 word = begin / 64;
        const u32 low = begin % 64;
        const u32 high = std::min<u32>(64, low + (stop - begin));
        // Selects bits low to high - 1 of the word. Bits 60..69 take two passes: 60..63 of one
        // word, then 0..5 of the next. A high of 64 is handled apart because shifting a u64 by 64
        // is undefined.
        const u64 bits = (high == 64 ? ~u64{0} : ((u64{1} << high) - 1)) & ~((u64{1} << low) - 1);
        if ((mask[word] & bits) != 0) {
            return true;
        }
        begin += high - low;
    }
    return false;
}

bool GfxStateStamp::CompareAndStoreLong(u32* destination, const u32* source, u32 bytes) {
    if (std::memcmp(destination, source, bytes) == 0) {
        return false;
    }
    std::memmove(destination, source, bytes);
    return true;
}

void GfxStateStamp::WriteRegsImmediate(u32* destination, const u32* source, u32 bytes,
                                       u32 first) {
    if (!enabled) {
        std::memmove(destination, source, bytes);
        return;
    }
    if (!CompareAndStore(destination, source, bytes)) {
        return;
    }
    // The dirty flags stay untouched, so changes pending from WriteRegs still wait for Fold.
    ++generation;
    const u32 count = bytes / 4;
    if (dyn_mask_enabled && MaskHits(dyn_mask, first, count)) {
        ++dyn_generation;
    }
    if (rt_mask_enabled && MaskHits(rt_mask, first, count)) {
        ++rt_generation;
    }
}

void GfxStateStamp::Fold() {
    // WriteRegs and MarkAllDirty raise the two narrower flags only together with dirty, so this
    // return cannot skip them.
    if (!dirty) {
        return;
    }
    dirty = false;
    ++generation;
    if (dyn_dirty) {
        dyn_dirty = false;
        ++dyn_generation;
    }
    if (rt_dirty) {
        rt_dirty = false;
        ++rt_generation;
    }
}

void GfxStateStamp::MarkAllDirty() {
    // The generations move only at the next Fold.
    if (enabled) {
        dirty = dyn_dirty = rt_dirty = true;
    }
}

} // namespace AmdGpu
