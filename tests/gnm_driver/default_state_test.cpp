// Default-state blocks and fills, VGT control: lengths and key dwords from
// the driver's published layout, walked packet by packet in and out of Neo
// mode.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/core/libraries/gnmdriver/default_state.h"
#include "pm4/pm4_walker.h"

namespace ks::test {
namespace {

using namespace Libraries::GnmDriver;

// Packets of a block by (opcode, register word of the first value or 0).
std::vector<std::pair<u32, u32>> Shape(std::span<const u32> words) {
    // The walk is checked first: if WalkPackets finds no complete packet sequence, the test is
    // marked failed and an empty shape is returned, so callers can still loop over the result.
    std::vector<std::pair<u32, u32>> shape;
    const auto packets = WalkPackets(words);
    EXPECT_TRUE(packets.has_value());
    if (!packets) return shape;
    for (const WalkedPacket& p : *packets) {
        // For these three register-write opcodes the first body dword names the first register, so
        // it becomes the second half of the pair. Other packets get 0 there, since their first
        // body dword is no register.
        const bool reg = p.header.opcode == 0x69 || p.header.opcode == 0x76 ||
                         p.header.opcode == 0x79;
        shape.emplace_back(p.header.opcode, reg ? words[p.offset + 1] : 0);
    }
    return shape;
}

// Value written to a register by a block (first match), or nullopt.
std::optional<u32> RegValue(std::span<const u32> words, u32 opcode, u32 reg) {
    // A failed walk gives nullopt, just as an absent register does. Comparing that result with a
    // plain value fails, so callers need no separate check for the walk.
    const auto packets = WalkPackets(words);
    if (!packets) return std::nullopt;
    for (const WalkedPacket& p : *packets) {
        if (p.header.opcode != opcode) continue;
        // The register word is taken whole, including any high bits set in it, so a caller must
        // pass the same word: 0x40000258 finds a packet that 0x258 would not.
        const u32 base = words[p.offset + 1];
        const u32 values = p.header.count; // body minus register word
        // One packet may write a run of consecutive registers. With base 0x10 and count 3 it
        // covers 0x10 to 0x12, and asking for 0x12 reads the dword at offset + 2 + 2.
        if (reg >= base && reg < base + values) return words[p.offset + 2 + (reg - base)];
    }
    return std::nullopt;
}

TEST(GnmDefaultState, FrameBlocksHaveTheirLengthsAndVariantRegisters) {
    // The sh and ctx293 columns are values that must be present, so a 0 there means the register
    // is written with 0, not that it is missing. The bool columns say whether a write is expected
    // in that variant.
    struct Case {
        InitBlock block;
        size_t dwords;
        u32 sh7, sh107, ctx293;
        bool neo_regs, ctx102, ctx2aa;
    };
    const Case cases[] = {
        {InitBlock::Base, 117, 0x1FF, 0, 0x6000000, false, false, false},
        {InitBlock::Sdk175, 117, 0x1FF, 0, 0x6020000, false, false, false},
        {InitBlock::Sdk200, 120, 0x1701FF, 0x17, 0x6020000, false, false, false},
        {InitBlock::Sdk200Neo, 133, 0x1701FF, 0x17, 0x6020000, true, false, false},
        {InitBlock::Sdk350, 126, 0x1701FF, 0x17, 0x6020000, false, true, true},
        {InitBlock::Sdk350Neo, 136, 0x1701FF, 0x17, 0x6020000, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.block));
        const std::span<const u32> block = InitSequence(c.block);
        EXPECT_EQ(block.size(), c.dwords);
        EXPECT_EQ(block[0], 0xC0001200u); // CLEAR_STATE first
        EXPECT_EQ(RegValue(block, 0x76, 0x7), c.sh7);
        EXPECT_EQ(RegValue(block, 0x76, 0x107), c.sh107);
        EXPECT_EQ(RegValue(block, 0x69, 0x293), c.ctx293);
        EXPECT_EQ(RegValue(block, 0x76, 0x219).has_value(), c.neo_regs);
        // The comparison with an optional yields false both when the register is absent and when
        // it holds another value. Variants without the flag may therefore still write this
        // register, as long as the value differs.
        EXPECT_EQ(RegValue(block, 0x79, 0x40000258) == std::optional<u32>(0x6D007F), c.neo_regs);
        EXPECT_EQ(RegValue(block, 0x69, 0xEC) == std::optional<u32>(0xFF00), c.neo_regs);
        EXPECT_EQ(RegValue(block, 0x69, 0x102).has_value(), c.ctx102);
        // 0xFF is also the value WriteResetVgtControl gives outside Neo mode, while 0x6D007F above
        // is its Neo value. Sdk350 expects the former and Sdk350Neo the latter.
        EXPECT_EQ(RegValue(block, 0x69, 0x2AA) == std::optional<u32>(0xFF), c.ctx2aa);
        EXPECT_EQ(RegValue(block, 0x79, 0x200), 0xE0000000u);
        EXPECT_EQ(RegValue(block, 0x69, 0x296), 0x100u); // the three-value packet
    }
    // Ordering the Part fixes: SH 0x47 right after 0x147; 0x102 right after 0x2AE.
    const auto shape = Shape(InitSequence(InitBlock::Sdk350));
    // The bound is written as i + 1 < size so that shape[i + 1] stays in range and an empty shape
    // runs no iteration, where size - 1 would wrap around.
    for (size_t i = 0; i + 1 < shape.size(); ++i) {
        if (shape[i] == std::pair<u32, u32>{0x76, 0x147}) {
            EXPECT_EQ(shape[i + 1], (std::pair<u32, u32>{0x76, 0x47}));
        }
        if (shape[i] == std::pair<u32, u32>{0x69, 0x2AE}) {
            EXPECT_EQ(shape[i + 1], (std::pair<u32, u32>{0x69, 0x102}));
        }
    }
}

TEST(GnmDefaultState, FrameBlockChoiceBySdkVersionAsksNeoOnlyAbove200) {
    struct Case {
        u32 sdk;
        bool neo;
        InitBlock expected;
        bool asks;
    };
    // The versions sit on both sides of the two switches: 0x1FFFFFF and 0x2000000, then 0x3FFFFFF
    // and 0x4000000. The first two rows pass neo as true to show that it has no effect there.
    const Case cases[] = {
        {0, true, InitBlock::Base, false},
        {0x1FFFFFF, true, InitBlock::Base, false},
        {0x2000000, false, InitBlock::Sdk200, true},
        {0x2000000, true, InitBlock::Sdk200Neo, true},
        {0x3FFFFFF, true, InitBlock::Sdk200Neo, true},
        {0x4000000, false, InitBlock::Sdk350, true},
        {0x4000000, true, InitBlock::Sdk350Neo, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sdk);
        bool asked = false;
        // The mode is passed as a callable, so the lambda can record whether it was asked for at
        // all. A lookup made too early would set the flag even if the right block came back.
        const auto block = FrameInitBlock(c.sdk, [&] {
            asked = true;
            return c.neo;
        });
        // Addresses are compared, not contents: the choice must return the very block InitSequence
        // holds, not an equal copy.
        EXPECT_EQ(block.data(), InitSequence(c.expected).data());
        EXPECT_EQ(asked, c.asks);
    }
}

TEST(GnmDefaultState, HardwareStateFillsEndTheirNopAtDword255) {
    struct Case {
        InitBlock block;
        u32 nop_at;
        u32 nop_header;
    };
    // The NOP starts at 12 + block length - 2, for example 12 + 117 - 2 = 127 for Base. Its header
    // count is the body length less one, so 0xC07F1000 spans 0x7F + 2 = 129 dwords and 127 + 129 =
    // 256. A change in a block's length moves both columns.
    const Case cases[] = {
        {InitBlock::Base, 127, 0xC07F1000},     {InitBlock::Sdk175, 127, 0xC07F1000},
        {InitBlock::Sdk200, 130, 0xC07C1000},   {InitBlock::Sdk200Neo, 143, 0xC06F1000},
        {InitBlock::Sdk350, 136, 0xC0761000},   {InitBlock::Sdk350Neo, 146, 0xC06C1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.block));
        CanaryBuffer small(256);
        // One dword short of the fill must be refused with 0 and nothing written, rather than cut
        // off.
        EXPECT_EQ(WriteHardwareStateFill(small.data(), 255, c.block), 0u);
        EXPECT_TRUE(small.Untouched());
        CanaryBuffer buffer(256);
        ASSERT_EQ(WriteHardwareStateFill(buffer.data(), 256, c.block), 256u);
        const std::span<const u32> words = buffer.Words();
        EXPECT_EQ(std::vector<u32>(words.begin(), words.begin() + 12),
                  std::vector<u32>(ClearStateSequence().begin(), ClearStateSequence().end()));
        EXPECT_EQ(words[c.nop_at], c.nop_header);
        EXPECT_EQ(words[c.nop_at + 1], 0u);
        const auto packets = WalkPackets(words);
        ASSERT_TRUE(packets.has_value());
        // The walk has to succeed over all 256 dwords with the NOP as its last packet, which shows
        // that its count ends exactly at the buffer's end.
        EXPECT_EQ(packets->back().offset, c.nop_at);
        EXPECT_TRUE(buffer.CanariesIntact());
    }
}

TEST(GnmDefaultState, ContextAndComputeBlocksFillTheirSize) {
    struct Case {
        std::string name;
        u32 (*write)(u32*, u32, bool);
        bool neo;
        u32 fill;
        size_t stored;
        u32 nop_header;
    };
    // The stored part ends with the NOP header and one body dword, so the header sits at stored -
    // 2. For "ctx" that is 13, and 0xC0111000 spans 0x11 + 2 = 19 dwords, giving 13 + 19 = 32, the
    // fill.
    const Case cases[] = {
        {"ctx", WriteContextState, false, 32, 15, 0xC0111000},
        {"ctx neo", WriteContextState, true, 32, 19, 0xC00D1000},
        {"ctx400", WriteContextState400, false, 256, 98, 0xC09E1000},
        {"ctx400 neo", WriteContextState400, true, 256, 102, 0xC09A1000},
        {"compute", WriteComputeDefaultState, false, 256, 18, 0xC0EE1000},
        {"compute neo", WriteComputeDefaultState, true, 256, 24, 0xC0E81000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CanaryBuffer buffer(c.fill + 1);
        // A size one above the fill separates the two families: the context writers refuse it with
        // 0, while the compute writers accept it and still report 256. The case name's prefix
        // selects the expectation, so new names must keep it.
        EXPECT_EQ(c.write(buffer.data(), c.fill + 1, c.neo), c.name.starts_with("ctx") ? 0u : 256u);
        CanaryBuffer exact(c.fill);
        ASSERT_EQ(c.write(exact.data(), c.fill, c.neo), c.fill);
        const std::span<const u32> words = exact.Words();
        EXPECT_EQ(words[c.stored - 2], c.nop_header);
        // The rest of the NOP's body is left unwritten, so the dword after the stored part still
        // holds the canary buffer's fill value.
        EXPECT_EQ(words[c.stored], CanaryBuffer::kFill);
        const auto packets = WalkPackets(words);
        ASSERT_TRUE(packets.has_value());
        EXPECT_EQ(packets->back().offset, c.stored - 2);
        for (const WalkedPacket& p : *packets) EXPECT_FALSE(c.name.starts_with("ctx") && p.header.opcode == 0x76);
        EXPECT_TRUE(exact.CanariesIntact());
    }
    // The compute state carries the compute shader-type bit on its SH writes.
    CanaryBuffer compute(256);
    WriteComputeDefaultState(compute.data(), 256, false);
    EXPECT_EQ(compute.Words()[0], 0xC0017602u);
    EXPECT_EQ(compute.Words()[8], 0x170u);
    // This is the same 15 as the stored column of "ctx": the sequence includes the NOP header and
    // its one body dword.
    EXPECT_EQ(CtxInitSequence(false).size(), 15u);
}

TEST(GnmDefaultState, VgtControl) {
    struct Case {
        u32 size, group, partial, wd;
        bool neo;
        s32 result;
        std::vector<u32> words;
    };
    // Accepted rows give the exact packet. Outside Neo mode, 0x10010 is the group 0x10 with
    // 0x10000 added, even with wd set to 1; in Neo mode wd changes 0x6D007F to 0x75007F. Each
    // refused row breaks a single limit: size, group, partial or wd.
    const Case cases[] = {
        {3, 0x7F, 1, 0, true, 0, {0xC0017900, 0x40000258, 0x6D007F}},
        {3, 0x7F, 1, 1, true, 0, {0xC0017900, 0x40000258, 0x75007F}},
        {3, 0x10, 1, 1, false, 0, {0xC0016900, 0x2AA, 0x10010}},
        {2, 0x10, 0, 0, false, -1, {}},
        {3, 0x100, 0, 0, false, -1, {}},
        {3, 0x10, 2, 0, false, -1, {}},
        {3, 0x10, 0, 2, true, -1, {}},
    };
    for (const Case& c : cases) {
        CanaryBuffer buffer(3);
        EXPECT_EQ(WriteVgtControl(buffer.data(), c.size, c.group, c.partial, c.wd, c.neo), c.result);
        if (c.result == 0) {
            EXPECT_EQ(std::vector<u32>(buffer.Words().begin(), buffer.Words().end()), c.words);
        } else {
            EXPECT_TRUE(buffer.Untouched());
        }
    }
    for (const bool neo : {false, true}) {
        CanaryBuffer buffer(3);
        // Size 4 is refused although the packet would fit, so the size must match exactly and is
        // not a minimum.
        EXPECT_EQ(WriteResetVgtControl(buffer.data(), 4, neo), -1);
        EXPECT_TRUE(buffer.Untouched());
        ASSERT_EQ(WriteResetVgtControl(buffer.data(), 3, neo), 0);
        // The Neo value equals the first case above, with group 0x7F, partial 1 and wd 0.
        EXPECT_EQ(buffer.Words()[2], neo ? 0x6D007Fu : 0xFFu);
    }
}

} // namespace
} // namespace ks::test
