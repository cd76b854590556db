/*
 * Builds the driver's constant PM4 blocks from short register lists and hands them out as spans or
 * copies them into a caller's buffer. The blocks are assembled together on first use, held in one
 * static object and not changed afterwards, so the spans stay valid while the program runs.
 * Fixed-size fills end in a NOP whose header covers the rest of the space, which is why a stored
 * block can be shorter than the size reported to the caller. The compute state and the small VGT
 * packets depend on arguments and are written on each call.
 */
#include "gpu/core/libraries/gnmdriver/default_state.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "gpu/core/libraries/gnmdriver/pm4_words.h"

namespace Libraries::GnmDriver {
namespace {

// Appends register-write packets; the blocks below read as their register lists.
struct BlockWriter {
    std::vector<u32> words;

    // The count given to Pm4Type3 is the number of dwords after the header: the register word plus
    // the values. Several values go to consecutive registers from reg on, so three values make one
    // packet of five dwords.
    BlockWriter& Regs(u32 opcode, u32 reg, std::initializer_list<u32> values, u32 low_bits = 0) {
        words.push_back(Pm4Type3(opcode, static_cast<u32>(values.size()) + 1, low_bits));
        words.push_back(reg);
        words.insert(words.end(), values);
        return *this;
    }
    BlockWriter& Ctx(u32 reg, std::initializer_list<u32> values) {
        return Regs(kOpSetContextReg, reg, values);
    }
    BlockWriter& Sh(u32 reg, u32 value) {
        return Regs(kOpSetShReg, reg, {value});
    }
    // Differs from Sh in the header's low bits alone; the compute default state uses this form for
    // its register writes.
    BlockWriter& ShCompute(u32 reg, u32 value) {
        return Regs(kOpSetShReg, reg, {value}, 2);
    }
    BlockWriter& Packet(u32 opcode, std::initializer_list<u32> body) {
        words.push_back(Pm4Type3(opcode, static_cast<u32>(body.size())));
        words.insert(words.end(), body);
        return *this;
    }
    BlockWriter& ContextControl() {
        return Packet(kOpContextControl, {0x80000000u, 0x80000000u});
    }
    BlockWriter& ClearState() {
        return Packet(kOpClearState, {0});
    }
    BlockWriter& NeoUconfig() {
        return Regs(kOpSetUconfigReg, 0x40000258u, {0x6D007Fu});
    }
    /// A NOP header and one 0 word covering the rest of `fill` dwords.
    BlockWriter& NopTo(u32 fill) {
        // The count includes the NOP's own header, so it is measured before the header is
        // appended. At least two dwords must be left, since a header and one 0 are stored. The
        // words beyond them are not stored: in the target buffer they keep their old contents,
        // which the NOP skips.
        words.push_back(Pm4NopCovering(fill - static_cast<u32>(words.size())));
        words.push_back(0);
        return *this;
    }
};

// The common register block shared by the frame and the 400 context blocks.
void ContextDefaults(BlockWriter& b) {
    b.Ctx(0x2F9, {0x2D}).Ctx(0x282, {0x8}).Ctx(0x280, {0x80008}).Ctx(0x281, {0xFFFF0000});
    b.Ctx(0x204, {0}).Ctx(0x206, {0x43F}).Ctx(0x83, {0xFFFF}).Ctx(0x317, {0x10});
    for (const u32 reg : {0x2FAu, 0x2FCu, 0x2FBu, 0x2FDu}) b.Ctx(reg, {0x3F800000});
    b.Ctx(0x202, {0xCC0010}).Ctx(0x30E, {0xFFFFFFFF}).Ctx(0x30F, {0xFFFFFFFF});
}

struct Variant {
    bool sdk200 = false; // the 200 family's shader-stage values and 0x293
    bool sdk175 = false;
    bool neo = false;
    bool ctx102 = false; // context 0x102 = 0 after 0x2AE
};

// Context step of the core: 0x1B1 through the 0x295 triple.
void StageDefaults(BlockWriter& b, const Variant& v, bool neo_pair) {
    b.Ctx(0x1B1, {2}).Ctx(0x101, {0}).Ctx(0x100, {0xFFFFFFFF}).Ctx(0x103, {0});
    b.Ctx(0x284, {0}).Ctx(0x290, {0}).Ctx(0x2AE, {0});
    if (v.ctx102) b.Ctx(0x102, {0});
    b.Ctx(0x292, {0}).Ctx(0x293, {(v.sdk200 || v.sdk175) ? 0x6020000u : 0x6000000u});
    b.Ctx(0x2F8, {0}).Ctx(0x2DE, {0x1E9});
    if (neo_pair) b.Ctx(0xEB, {0xFF00FF00, 0xFF00});
    b.Ctx(0x295, {0x100, 0x100, 0x4});
}

// CLEAR_STATE must stay the first packet, two dwords long, because WriteHardwareStateFill cuts off
// exactly that much. The lengths run from 117 dwords for the base block to 136 for Sdk350Neo.
std::vector<u32> BuildInit(const Variant& v, bool sdk350_tail) {
    BlockWriter b;
    b.ClearState();
    b.Sh(0x216, 0xFFFFFFFF).Sh(0x217, 0xFFFFFFFF);
    if (v.neo) b.Sh(0x219, 0xFFFFFFFF).Sh(0x21A, 0xFFFFFFFF);
    b.Sh(0x215, 0);
    ContextDefaults(b);
    b.Packet(kOpNumInstances, {1});
    if (v.sdk200) {
        b.Sh(0x7, 0x1701FF).Sh(0x46, 0x1701FD).Sh(0x87, 0x1701FF).Sh(0xC7, 0x1701FD);
        b.Sh(0x107, 0x17).Sh(0x147, 0x1701FD).Sh(0x47, 0x1C);
    } else {
        b.Sh(0x7, 0x1FF).Sh(0x46, 0x1FF).Sh(0x87, 0x1FF).Sh(0xC7, 0x1FF);
        b.Sh(0x107, 0).Sh(0x147, 0x1FF);
    }
    StageDefaults(b, v, v.neo);
    b.Regs(kOpSetUconfigReg, 0x200, {0xE0000000});
    if (v.neo) b.NeoUconfig();
    if (sdk350_tail) b.Ctx(0x2AA, {0xFF});
    return b.words;
}

// The packets take 13 dwords, or 17 with neo, so the closing NOP covers 19 or 15 of the 32.
std::vector<u32> BuildCtx(bool neo) {
    BlockWriter b;
    b.ContextControl().ClearState().Packet(kOpNumInstances, {1});
    b.Ctx(0x102, {0}).Ctx(0x202, {0xCC0010});
    if (neo) b.Ctx(0xEB, {0xFF00FF00, 0xFF00});
    return b.NopTo(32).words;
}

// Uses 98 dwords, or 102 with neo, before the NOP that fills up to 256. The last write sets the
// VGT control in the place the console mode uses: a uconfig register with neo, context register
// 0x2AA without.
std::vector<u32> BuildCtx400(bool neo) {
    BlockWriter b;
    b.ContextControl().ClearState();
    ContextDefaults(b);
    b.Packet(kOpNumInstances, {1});
    StageDefaults(b, Variant{.sdk200 = true, .neo = neo, .ctx102 = true}, neo);
    if (neo) {
        b.NeoUconfig();
    } else {
        b.Ctx(0x2AA, {0xFF});
    }
    return b.NopTo(256).words;
}

struct Blocks {
    std::vector<u32> init[6];
    std::vector<u32> clear_state;
    std::vector<u32> ctx[2];
    std::vector<u32> ctx400[2];

    // The indices of init follow the order of the InitBlock enumerators, because InitSequence
    // casts the enumerator to an index. A new enumerator needs its entry at the same position and
    // a larger array.
    Blocks() {
        init[0] = BuildInit({}, false);
        init[1] = BuildInit({.sdk175 = true}, false);
        init[2] = BuildInit({.sdk200 = true}, false);
        init[3] = BuildInit({.sdk200 = true, .neo = true}, false);
        init[4] = BuildInit({.sdk200 = true, .ctx102 = true}, true);
        init[5] = BuildInit({.sdk200 = true, .neo = true, .ctx102 = true}, false);
        BlockWriter cs;
        cs.ContextControl().ClearState();
        cs.Packet(kOpAcquireMem, {0x2EC47FC0, 0xFFFFFFFF, 0, 0, 0, 0xA});
        clear_state = cs.words;
        for (const bool neo : {false, true}) {
            ctx[neo] = BuildCtx(neo);
            ctx400[neo] = BuildCtx400(neo);
        }
    }
};

const Blocks& AllBlocks() {
    // A function-local static is built once, on the first call, even when several threads arrive
    // together.
    static const Blocks blocks;
    return blocks;
}

// Returns the fill size and not the number of words copied: the block's NOP covers the difference.
// Any other size, even a larger one, writes nothing.
u32 CopyExact(u32* buffer, u32 size, u32 fill, std::span<const u32> block) {
    if (buffer == nullptr || size != fill) return 0;
    std::copy(block.begin(), block.end(), buffer);
    return fill;
}

} // namespace

std::span<const u32> InitSequence(InitBlock block) {
    return AllBlocks().init[static_cast<u32>(block)];
}

std::span<const u32> ClearStateSequence() {
    return AllBlocks().clear_state;
}

std::span<const u32> CtxInitSequence(bool neo) {
    return AllBlocks().ctx[neo];
}

std::span<const u32> CtxInitSequence400(bool neo) {
    return AllBlocks().ctx400[neo];
}

// Sdk175 is not among the blocks chosen here; a caller that wants it has to name it through
// InitSequence.
std::span<const u32> FrameInitBlock(u32 sdk_version, const std::function<bool()>& neo) {
    if (sdk_version <= 0x1FFFFFF) return InitSequence(InitBlock::Base);
    const bool is_neo = neo();
    if (sdk_version <= 0x3FFFFFF) return InitSequence(is_neo ? InitBlock::Sdk200Neo : InitBlock::Sdk200);
    return InitSequence(is_neo ? InitBlock::Sdk350Neo : InitBlock::Sdk350);
}

u32 WriteHardwareStateFill(u32* buffer, u32 size, InitBlock block) {
    constexpr u32 kFill = 256;
    if (buffer == nullptr || size < kFill) return 0;
    const std::span<const u32> clear = ClearStateSequence();
    // The clear-state block already holds a CLEAR_STATE, so the frame block's own header and
    // operand are skipped.
    const std::span<const u32> init = InitSequence(block).subspan(2); // without CLEAR_STATE
    u32* out = std::copy(clear.begin(), clear.end(), buffer);
    out = std::copy(init.begin(), init.end(), out);
    const u32 used = static_cast<u32>(out - buffer);
    // For the base block 12 + 115 = 127 dwords are used and the NOP covers 129. The longest block
    // leaves 110, so both words always fit.
    out[0] = Pm4NopCovering(kFill - used);
    out[1] = 0;
    return kFill;
}

// The packets take 16 dwords, or 22 with neo, and the NOP covers the other 240 or 234. Two dwords
// of the NOP are written; the rest of the buffer is left as it was.
u32 WriteComputeDefaultState(u32* buffer, u32 size, bool neo) {
    constexpr u32 kFill = 256;
    if (buffer == nullptr || size < kFill) return 0;
    BlockWriter b;
    b.ShCompute(0x216, 0xFFFFFFFF).ShCompute(0x217, 0xFFFFFFFF);
    if (neo) b.ShCompute(0x219, 0xFFFFFFFF).ShCompute(0x21A, 0xFFFFFFFF);
    b.ShCompute(0x215, 0x170);
    b.Packet(kOpAcquireMem, {0x28000000, 0, 0, 0, 0, 0xA});
    b.NopTo(kFill);
    std::copy(b.words.begin(), b.words.end(), buffer);
    return kFill;
}

u32 WriteContextState(u32* buffer, u32 size, bool neo) {
    return CopyExact(buffer, size, 32, CtxInitSequence(neo));
}

u32 WriteContextState400(u32* buffer, u32 size, bool neo) {
    return CopyExact(buffer, size, 256, CtxInitSequence400(neo));
}

// Without neo, a group size of 127 and wave mode 1 give 0x1007F. With neo and the end-of-pipe
// switch on, the same values give 0x75007F; with the switch off the word is 0x6D007F, whatever the
// wave mode.
s32 WriteVgtControl(u32* buffer, u32 size, u32 prim_group_size_minus_one, u32 partial_vs_wave_mode,
                    u32 wd_switch_only_on_eop, bool neo) {
    if (buffer == nullptr || size != 3 || prim_group_size_minus_one >= 256 ||
        partial_vs_wave_mode >= 2 || wd_switch_only_on_eop >= 2) {
        return -1;
    }
    if (neo) {
        buffer[0] = Pm4Type3(kOpSetUconfigReg, 2);
        buffer[1] = 0x40000258u;
        buffer[2] = wd_switch_only_on_eop != 0
                        ? (0x740000u | (partial_vs_wave_mode << 16) | prim_group_size_minus_one)
                        : (0x6D0000u | prim_group_size_minus_one);
    } else {
        buffer[0] = Pm4Type3(kOpSetContextReg, 2);
        buffer[1] = 0x2AA;
        buffer[2] = (partial_vs_wave_mode << 16) | prim_group_size_minus_one;
    }
    return 0;
}

// Writes the same VGT values as the default blocks. They match WriteVgtControl with a group size
// of 255 without neo, or 127 with neo, and both modes 0.
s32 WriteResetVgtControl(u32* buffer, u32 size, bool neo) {
    if (buffer == nullptr || size != 3) return -1;
    buffer[0] = Pm4Type3(neo ? kOpSetUconfigReg : kOpSetContextReg, 2);
    buffer[1] = neo ? 0x40000258u : 0x2AAu;
    buffer[2] = neo ? 0x6D007Fu : 0xFFu;
    return 0;
}

} // namespace Libraries::GnmDriver
