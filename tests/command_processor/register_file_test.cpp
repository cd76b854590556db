// The register file and its change detector, driven through real packets on
// the processor thread (command buffers in host memory), and the pure packet
// rules beside them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>

#include "gpu/video_core/amdgpu/copy_area.h"
#include "gpu/video_core/amdgpu/pm4_cmds.h"
#include "liverpool_harness.h"

namespace ks::test {
namespace {

using AmdGpu::Liverpool;
using Op = AmdGpu::PM4ItOpcode;

// Each test builds command packets with Pm4Builder, runs them on its own Liverpool, then looks at
// the registers, generations, size hints or compute words the packets left behind. State is read
// back inside SendCommand<true>, so the check runs between packets and has finished before the
// test goes on. Tables pair a packet sequence with its expected effect, and rows get a new
// processor so that nothing carries over. The PacketRules and CopyArea tests mostly call plain
// functions and need no processor, except the one on short packets, which watches a spy
// rasterizer.
struct Generations {
    u64 any, dyn, rt;
};

// The lambda writes to a local by reference, so the blocking form of SendCommand is required:
// without the wait, this could return zeros and the lambda would later write to a dead stack
// frame.
Generations ReadGenerations(Liverpool& gpu) {
    Generations out{};
    gpu.SendCommand<true>([&] {
        out = {gpu.state_stamp.generation, gpu.state_stamp.dyn_generation,
               gpu.state_stamp.rt_generation};
    });
    return out;
}

// Gives consecutive values so that a register tells which element landed in it: Values(16, 100) is
// 100 to 115, and element i is 100 + i.
std::vector<u32> Values(u32 count, u32 seed) {
    std::vector<u32> values(count);
    for (u32 i = 0; i < count; ++i) {
        values[i] = seed + i;
    }
    return values;
}

struct StampCase {
    const char* name;
    Pm4Builder probe;
    Generations step; // how much each generation grows at the next draw
};

TEST(RegisterFile, WritesAdvanceOnlyTheGenerationsOfWhatChanged) {
    // The SH rows probe the edge of a user data window, which spans 0x4C to 0x5B. Sixteen values
    // fill it and move no generation; the seventeenth lands on 0x5C, outside it, and counts. Two
    // values at 0x5B split the same way: the first is user data, the second is not.
    const std::vector<StampCase> cases = {
        {"equal rewrite", Pm4Builder{}.SetContextReg(0x10F, {0x3F000000}), {0, 0, 0}},
        {"viewport only", Pm4Builder{}.SetContextReg(0x10F, {0x3F800000}), {1, 1, 0}},
        {"colour base", Pm4Builder{}.SetContextReg(0x318, {0x1234}), {1, 0, 1}},
        {"depth buffer is both", Pm4Builder{}.SetContextReg(0x011, {7}), {1, 1, 1}},
        {"primitive type via uconfig", Pm4Builder{}.SetUconfigReg(0x242, {4}), {1, 1, 0}},
        {"other config register", Pm4Builder{}.SetConfigReg(0x100, {9}), {1, 0, 0}},
        {"16 user data at 0x4C", Pm4Builder{}.SetShReg(0x4C, Values(16, 50)), {0, 0, 0}},
        {"17 values at 0x4C", Pm4Builder{}.SetShReg(0x4C, Values(17, 80)), {1, 0, 0}},
        {"2 values at 0x5B", Pm4Builder{}.SetShReg(0x5B, {1, 2}), {1, 0, 0}},
        {"index type change", Pm4Builder{}.Packet(Op::IndexType, {1}), {1, 1, 1}},
        {"index type unchanged", Pm4Builder{}.Packet(Op::IndexType, {0}), {0, 0, 0}},
        {"clear state", Pm4Builder{}.Packet(Op::ClearState, {0}), {1, 1, 1}},
        {"compute block", Pm4Builder{}.SetShReg(0x204, {1, 2, 3}), {0, 0, 0}},
    };
    for (const StampCase& row : cases) {
        SCOPED_TRACE(row.name);
        Liverpool gpu{QuietSettings()};
        Pm4Builder setup;
        // Gives 0x10F a known value, so that the equal rewrite really is equal and the viewport
        // row really differs. The draw then takes in the changes pending from setup; otherwise
        // they would be counted as the probe's.
        setup.SetContextReg(0x10F, {0x3F000000}).DrawIndexAuto(3);
        RunGfx(gpu, setup);
        const Generations before = ReadGenerations(gpu);
        // The row is const and the builder appends in place, so the closing draw goes on a copy.
        // Generations move at a draw, not at the write.
        Pm4Builder probe = row.probe;
        probe.DrawIndexAuto(3);
        RunGfx(gpu, probe);
        const Generations after = ReadGenerations(gpu);
        EXPECT_EQ(after.any - before.any, row.step.any);
        EXPECT_EQ(after.dyn - before.dyn, row.step.dyn);
        EXPECT_EQ(after.rt - before.rt, row.step.rt);
    }
}

TEST(RegisterFile, UserDataAndComputeWritesLandWhereTheyBelong) {
    Liverpool gpu{QuietSettings()};
    Pm4Builder dcb;
    // The order matters: the first packet puts 115 in 0x5B, then the last one overwrites it with 1
    // and runs on into 0x5C.
    dcb.SetShReg(0x4C, Values(16, 100)).SetShReg(0x200, Values(4, 7)).SetShReg(0x5B, {1, 2});
    RunGfx(gpu, dcb);
    gpu.SendCommand<true>([&] {
        // SH offsets start at 0x2C00 in the file, so 0x4C is read at 0x2C4C, and 0x5A, fourteen
        // further on, holds 100 + 14.
        EXPECT_EQ(gpu.regs[0x2C4C], 100u);
        EXPECT_EQ(gpu.regs[0x2C5A], 114u);
        EXPECT_EQ(gpu.regs[0x2C5B], 1u);
        EXPECT_EQ(gpu.regs[0x2C5C], 2u);
        const AmdGpu::ComputeProgram& cs = gpu.ComputeRegs(0);
        EXPECT_EQ(cs.words[0], 7u);
        EXPECT_EQ(cs.DimZ(), 10u);
        // 0x2C00 + 0x200 is where the compute write would have landed had it been treated like
        // other SH registers.
        EXPECT_EQ(gpu.regs[0x2E00], 0u) << "the compute block is not in the file";
    });
}

TEST(RegisterFile, SizeHintsFollowTargetSetups) {
    struct HintCase {
        const char* name;
        Pm4Builder setup;
        bool depth;
        u32 target;
        u32 expected;
    };
    // Target registers repeat every 15, so 0x31F + 15 belongs to target 1. That row writes them
    // with a plain context packet and adds the hint separately, without the setup helper.
    const std::vector<HintCase> cases = {
        {"colour 11", Pm4Builder{}.ColorTargetSetup(0, 11, 0x02D00500), false, 0, 0x02D00500},
        {"colour 13", Pm4Builder{}.ColorTargetSetup(3, 13, 0x01000100), false, 3, 0x01000100},
        {"colour 14", Pm4Builder{}.ColorTargetSetup(7, 14, 0x00400080), false, 7, 0x00400080},
        {"colour 12 clears", Pm4Builder{}.ColorTargetSetup(0, 12, 0), false, 0, 0},
        {"cmask 4", Pm4Builder{}.SetContextReg(0x31F + 15, {1, 2, 3, 4}).SizeHint(0x00200020),
         false, 1, 0x00200020},
        {"depth", Pm4Builder{}.DepthTargetSetup(0x04380780), true, 0, 0x04380780},
    };
    for (const HintCase& row : cases) {
        SCOPED_TRACE(row.name);
        Liverpool gpu{QuietSettings()};
        Pm4Builder dcb;
        dcb.ColorTargetSetup(row.target, 11, 0x11111111); // a hint to replace
        dcb.Append(row.setup);
        RunGfx(gpu, dcb);
        gpu.SendCommand<true>([&] {
            // For the depth row the target index only chooses which colour hint is filled
            // beforehand; the value checked is the depth extent.
            const u32 hint = row.depth ? gpu.db_extent.raw : gpu.cb_extents[row.target].raw;
            EXPECT_EQ(hint, row.expected);
        });
    }
}

TEST(RegisterFile, ClearStateLoadsDefaultsButKeepsHintsGenerationsAndComputeBlocks) {
    Liverpool gpu{QuietSettings()};
    Pm4Builder setup;
    setup.ColorTargetSetup(2, 11, 0x00100010).SetShReg(0x200, {5}).SetContextReg(0x316, {1});
    setup.DrawIndexAuto(3);
    RunGfx(gpu, setup);
    const Generations before = ReadGenerations(gpu);
    // No draw follows, so the clear may only mark the state dirty. The generation has to stay at
    // its earlier value until a draw takes the marks in.
    RunGfx(gpu, Pm4Builder{}.Packet(Op::ClearState, {0}));
    gpu.SendCommand<true>([&] {
        EXPECT_EQ(gpu.cb_extents[2].raw, 0x00100010u);
        EXPECT_EQ(gpu.ComputeRegs(0).words[0], 5u);
        EXPECT_EQ(gpu.regs[0xA316], 0xEu);
        EXPECT_EQ(gpu.regs[0xA0B5], 0x3F800000u);
        EXPECT_EQ(gpu.regs[0xA094], 0x80000000u);
        // 0x318 + 2 * 15 is the base register of target 2: the clear zeroes it, while the size
        // hint of that same target survives.
        EXPECT_EQ(gpu.regs[0xA318 + 30], 0u);
        EXPECT_EQ(gpu.state_stamp.generation, before.any);
        EXPECT_TRUE(gpu.state_stamp.dirty && gpu.state_stamp.dyn_dirty && gpu.state_stamp.rt_dirty);
    });
}

// CLEAR_STATE resets only the 256-register blocks written since the last
// reset; whatever path wrote them, the file afterwards equals a full reset.
TEST(RegisterFile, ClearStateResetsWhatWasWrittenToTheFullDefaults) {
    AmdGpu::Regs reference;
    reference[0x1234] = 9; // a reset of a file holding junk
    reference.SetDefaults();
    EXPECT_EQ(reference.LastResetRegisters(), AmdGpu::kNumRegisters)
        << "a new file is reset whole";
    struct ResetCase {
        const char* name;
        Pm4Builder writes;
        bool ring_sizes; // the Gnm driver's direct store through Registers()
        u32 blocks;      // blocks the next CLEAR_STATE resets
    };
    // Blocks are counted by file index. Uconfig offsets start at 0xC000, so two values at 0x0FF
    // touch 0xC0FF and 0xC100, which lie in different blocks. A store through Registers() makes
    // the next clear cover every block, although only one register is written here.
    const std::vector<ResetCase> cases = {
        {"nothing", Pm4Builder{}, false, 0},
        {"one context register", Pm4Builder{}.SetContextReg(0x202, {0x00CC0010}), false, 1},
        {"power-on register changed", Pm4Builder{}.SetContextReg(0x0B5, {7}), false, 1},
        {"across a block boundary", Pm4Builder{}.SetUconfigReg(0x0FF, {1, 2}), false, 2},
        {"config register", Pm4Builder{}.SetConfigReg(0x100, {9}), false, 1},
        {"user data", Pm4Builder{}.SetShReg(0x14C, Values(16, 3)), false, 1},
        {"SH outside user data", Pm4Builder{}.SetShReg(0x5B, {1, 2}), false, 1},
        {"draw registers", Pm4Builder{}.Packet(Op::IndexBufferSize, {64}).DrawIndexAuto(3), false,
         2},
        {"ring sizes", Pm4Builder{}, true, AmdGpu::Regs::kBlocks},
    };
    for (const ResetCase& row : cases) {
        SCOPED_TRACE(row.name);
        Liverpool gpu{QuietSettings()};
        // Uses up the whole-file reset that a new file gets, so the second clear counts only the
        // blocks this row wrote.
        RunGfx(gpu, Pm4Builder{}.Packet(Op::ClearState, {0}));
        RunGfx(gpu, row.writes);
        if (row.ring_sizes) {
            gpu.SendCommand<true>([&] { gpu.Registers()[0x2C2] = 0x40; });
        }
        RunGfx(gpu, Pm4Builder{}.Packet(Op::ClearState, {0}));
        gpu.SendCommand<true>([&] {
            EXPECT_EQ(gpu.regs.LastResetRegisters(), row.blocks * AmdGpu::Regs::kBlockRegs);
            // The count alone would miss a write that never marked its block; that register would
            // keep its value and differ from the reference here.
            EXPECT_TRUE(gpu.regs.Array() == reference.Array());
        });
    }
}

TEST(RegisterFile, WritesPastTheFileOrTheComputeBlockAreClipped) {
    Liverpool gpu{QuietSettings()};
    Pm4Builder dcb;
    // In the first packet only the value 1 fits, at 0xC000 + 0xFFF; the other two are dropped.
    dcb.SetUconfigReg(0xFFF, {1, 2, 3})         // 0xCFFF is the last register
        .SetUconfigReg(0x1000, {9})             // wholly past the file
        .SetShReg(0x24E, {1, 2, 3, 4})          // two fit the compute block
        .SetShReg(0x250, {6});                  // one past the block
    RunGfx(gpu, dcb);
    gpu.SendCommand<true>([&] {
        EXPECT_EQ(gpu.regs[0xCFFF], 1u);
        // The compute block starts at 0x200 and holds 80 words, so 0x24E is word 78 and 0x250
        // would be word 80.
        EXPECT_EQ(gpu.ComputeRegs(0).words[78], 1u);
        EXPECT_EQ(gpu.ComputeRegs(0).words[79], 2u);
    });
}

TEST(RegisterFile, DetectionOffStoresWithoutGenerations) {
    Liverpool::Settings settings = QuietSettings();
    // With this at zero a colour base write must still reach the register, which the last check
    // confirms. The generations are compared as absolute values, not as differences from an
    // earlier reading.
    settings.skip_caches = 0;
    Liverpool gpu{settings};
    RunGfx(gpu, Pm4Builder{}.SetContextReg(0x318, {5}).DrawIndexAuto(3));
    const Generations after = ReadGenerations(gpu);
    EXPECT_EQ(after.any, 1u);
    EXPECT_EQ(after.rt, 1u);
    gpu.SendCommand<true>([&] { EXPECT_EQ(gpu.regs[0xA318], 5u); });
}

TEST(PacketRules, WaitRegMemComparesTheMaskedValue) {
    struct Row {
        u32 function, value, mask, reference;
        bool expected;
    };
    // Functions 0 to 6 are always, less, less or equal, equal, not equal, greater or equal,
    // greater. Masking comes first: 0x13 & 0x0F is 3, which is less than 4, while 0x14 & 0x0F is
    // 4, which is not. The last row needs an unsigned compare, since 0x80000000 read as signed
    // would be below 5.
    const Row rows[] = {
        {0, 0, 0, 1, true},         {1, 0x13, 0x0F, 4, true},   {1, 0x14, 0x0F, 4, false},
        {2, 0x14, 0x0F, 4, true},   {3, 0xFF05, 0xFF, 5, true}, {3, 0x06, 0xFF, 5, false},
        {4, 0x06, 0xFF, 5, true},   {5, 5, ~0u, 5, true},       {5, 4, ~0u, 5, false},
        {6, 5, ~0u, 5, false},      {6, 0x80000000, ~0u, 5, true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(AmdGpu::WaitRegMemCompare(row.function, row.value, row.mask, row.reference),
                  row.expected)
            << "function " << row.function << " value " << row.value;
    }
}

TEST(PacketRules, PacketsShorterThanTheirFieldsAreSkippedWithoutReadingPastThem) {
    enum class Queue { Draw, Constant, Compute };
    // One word short of its fields, all of them ones: run, any of these would
    // stop the processor or read past the buffer.
    const auto one_short = [](Op opcode) {
        // PacketFieldDwords counts the header too, so the payload is two less: one for the header,
        // one for the missing word.
        return Pm4Builder{}.Packet(opcode,
                                   std::vector<u32>(AmdGpu::PacketFieldDwords(opcode) - 2, ~0u));
    };
    struct Row {
        Queue queue;
        Pm4Builder packet;
    };
    const Row rows[] = {
        {Queue::Draw, one_short(Op::DrawIndexIndirectCountMulti)},
        {Queue::Draw, one_short(Op::DrawIndex2)},
        {Queue::Draw, one_short(Op::EventWriteEop)},
        {Queue::Draw, one_short(Op::WriteData)},
        {Queue::Draw, one_short(Op::DmaData)},
        {Queue::Draw, Pm4Builder{}.Packet(Op::EventWrite, {57 | (1u << 8)})}, // occlusion, no address
        {Queue::Constant, one_short(Op::DumpConstRam)},
        {Queue::Constant, one_short(Op::IndirectBufferConst)},
        {Queue::Compute, one_short(Op::ReleaseMem)},
        {Queue::Compute, one_short(Op::WaitRegMem)},
        {Queue::Compute, one_short(Op::DmaData)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(AmdGpu::OpcodeName(AmdGpu::PM4Header{row.packet.Words()[0]}.Opcode()));
        Liverpool gpu{QuietSettings()};
        SpyRasterizer spy;
        gpu.BindRasterizer(&spy);
        const auto submit = [&](const Pm4Builder& words) {
            // Exactly as long as the words: a read past them is a sanitizer report.
            const auto copy = std::make_unique<u32[]>(words.Size());
            std::copy(words.Words().begin(), words.Words().end(), copy.get());
            const AmdGpu::CommandSpan span{reinterpret_cast<u64>(copy.get()), words.Size()};
            if (row.queue == Queue::Compute) {
                gpu.SubmitAsc(1, span);
            } else {
                gpu.SubmitGfx(row.queue == Queue::Draw ? span : AmdGpu::CommandSpan{},
                              row.queue == Queue::Constant ? span : AmdGpu::CommandSpan{});
            }
            // The copy is freed when this lambda returns, so the processor must be done with it by
            // then.
            gpu.WaitGpuIdle();
        };
        submit(row.packet);
        EXPECT_EQ(spy.Calls(true), std::vector<std::string>{});
        // The packet after a skipped one runs.
        Pm4Builder followed = row.packet;
        // Exactly one call is expected, the follow-up's. If the short packet were skipped by the
        // wrong length, the next header would be misread and this call would be lost.
        const char* expected = "DispatchDirect()";
        if (row.queue == Queue::Draw) {
            followed.DrawIndexAuto(3);
            expected = "Draw(false, 0)";
        } else if (row.queue == Queue::Constant) {
            // One dword is dumped, hence the size of 4 bytes in the expected call.
            followed.DumpConstRam(0, 1, 0x1000);
            expected = "TryCpWriteBacking(0x1000, 4)";
        } else {
            followed.DispatchDirect(1, 1, 1);
        }
        submit(followed);
        EXPECT_EQ(spy.Calls(true), std::vector<std::string>{expected});
    }
}

TEST(PacketRules, GpuClockMatchesWideArithmetic) {
    const u64 tscs[] = {0, 1, 2999999999ull, 3000000000ull, 0x0123456789ABCDEFull, ~0ull};
    const u64 frequencies[] = {1000000, 2995200000ull, 3000000000ull, 4200000000ull};
    for (const u64 f : frequencies) {
        for (const u64 g : {AmdGpu::GpuCoreClockFrequency(false),
                            AmdGpu::GpuCoreClockFrequency(true)}) {
            for (const u64 t : tscs) {
                // The product t * g can pass 64 bits, so the reference uses 128 and keeps the low
                // 64 bits of the quotient. Division rounds down: with f = 3000000000, t = f gives
                // exactly g, and one tick less must give a smaller result.
                const unsigned __int128 wide = static_cast<unsigned __int128>(t) * g / f;
                EXPECT_EQ(AmdGpu::GpuClockTicks(t, f, g), static_cast<u64>(wide))
                    << "t=" << t << " f=" << f << " g=" << g;
            }
        }
    }
}

TEST(PacketRules, UserDataWindowsCoverSixStages) {
    // Returns how many slots are left from an SH offset to the end of its window, 0 outside.
    // Windows are 16 wide and 0x40 apart, from 0x0C to 0x14C, which makes six.
    EXPECT_EQ(AmdGpu::UserDataWindowRemaining(0x0B), 0u);
    EXPECT_EQ(AmdGpu::UserDataWindowRemaining(0x0C), 16u);
    EXPECT_EQ(AmdGpu::UserDataWindowRemaining(0x1B), 1u);
    EXPECT_EQ(AmdGpu::UserDataWindowRemaining(0x1C), 0u);
    EXPECT_EQ(AmdGpu::UserDataWindowRemaining(0x14C), 16u);
    EXPECT_EQ(AmdGpu::UserDataWindowRemaining(0x15B), 1u);
    EXPECT_EQ(AmdGpu::UserDataWindowRemaining(0x15C), 0u);
}

TEST(CopyArea, CopiesNeverMoveWhenTheAreaGrows) {
    AmdGpu::CopyArea area;
    area.Reserve(16);
    u32* first = area.Allocate(10);
    first[0] = 0xAAAA;
    // Only 6 of the 16 reserved words are left, so this opens a second block, and the oversized
    // request below opens a third. Growth must add blocks, not reallocate, because callers hold
    // the earlier pointers.
    u32* second = area.Allocate(10); // past the reserved block
    u32* big = area.Allocate(AmdGpu::CopyArea::kDefaultBlockDwords + 5);
    EXPECT_NE(first, second);
    EXPECT_EQ(first[0], 0xAAAAu);
    EXPECT_EQ(area.BlockCount(), 3u);
    // Touches the last word requested, so a block capped at the default size would be overrun
    // here.
    big[AmdGpu::CopyArea::kDefaultBlockDwords + 4] = 1;
    area.Rewind();
    EXPECT_EQ(area.Allocate(10), first);
}

} // namespace
} // namespace ks::test
