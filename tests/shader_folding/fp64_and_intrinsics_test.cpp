// Fp64 lowering and hardware intrinsic lowering on hand-built IR: F64
// operations become their F32 twins, the bit-level packing of doubles is
// rebuilt (checked by folding the rebuilt IR of immediate words), masked bit
// counts read the lanes-below mask, and ancillary extracts read the sample
// and render-target indices.

#include <bit>

#include <gtest/gtest.h>

#include "gpu/shader_recompiler/frontend/shader_code_error.h"
#include "gpu/shader_recompiler/ir/ir_emitter.h"
#include "gpu/shader_recompiler/ir/passes/ir_passes.h"
#include "shader_ir/ir_graph.h"

namespace Shader::IR {
namespace {

using Testing::IrGraph;

/// The F32 bits a lowered PackDouble2x32 of (lo, hi) folds to.
u32 PackedToSingle(u32 lo, u32 hi) {
    // Lowering has to run before folding: it turns the pack into 32-bit integer operations on the
    // two words, and constant propagation then evaluates those down to one immediate.
    IrGraph graph{1};
    IREmitter ir{*graph[0]};
    const F64 value = ir.PackDouble2x32(ir.CompositeConstruct(ir.Imm32(lo), ir.Imm32(hi)));
    ir.SetVectorReg(VectorReg{0}, ir.BitCast<U32>(F32{ir.FPConvert(32, value)}));
    Inst* sink = &graph[0]->back();
    Optimization::LowerFp64ToFp32(graph.Program());
    Optimization::ConstantPropagationPass(graph.Program().blocks);
    const Value folded = sink->Arg(1);
    EXPECT_TRUE(folded.IsImmediate());
    // The marker avoids calling U32() on a value that is no immediate, and makes the caller's
    // comparison fail as well.
    return folded.IsImmediate() ? folded.U32() : 0xDEADBEEF;
}

/// The two words a lowered UnpackDouble2x32 of the F32 bits folds to.
std::pair<u32, u32> SingleToPacked(u32 bits) {
    IrGraph graph{1};
    IREmitter ir{*graph[0]};
    const F64 wide{ir.FPConvert(64, ir.Imm32(std::bit_cast<f32>(bits)))};
    const Value words = ir.UnpackDouble2x32(wide);
    ir.SetVectorReg(VectorReg{0}, U32{ir.CompositeExtract(words, 0)});
    // Taken right after its own SetVectorReg, because back() names another instruction once more
    // are emitted.
    Inst* lo = &graph[0]->back();
    ir.SetVectorReg(VectorReg{1}, U32{ir.CompositeExtract(words, 1)});
    Inst* hi = &graph[0]->back();
    Optimization::LowerFp64ToFp32(graph.Program());
    Optimization::ConstantPropagationPass(graph.Program().blocks);
    EXPECT_TRUE(lo->Arg(1).IsImmediate() && hi->Arg(1).IsImmediate());
    if (!lo->Arg(1).IsImmediate() || !hi->Arg(1).IsImmediate()) {
        return {0xDEADBEEF, 0xDEADBEEF};
    }
    return {lo->Arg(1).U32(), hi->Arg(1).U32()};
}

TEST(Fp64Lowering, DoubleWordsAndSinglesConvertBothWays) {
    struct Row {
        const char* what;
        u32 lo, hi;
        u32 single;
    };
    // A double has 20 fraction bits in the high word and 32 in the low one; a single keeps the top
    // 23. In the denormal row these are 0x80000 << 3 = 0x400000 and 0xE0000000 >> 29 = 7, together
    // 0x00400007. In the 1.0 row the exponent is rebiased from 1023 to 127.
    const Row rows[] = {
        {"1.0", 0, 0x3FF00000, 0x3F800000},
        {"+inf", 0, 0x7FF00000, 0x7F800000},
        {"zero", 0, 0, 0},
        {"-2.0", 0, 0xC0000000, 0xC0000000},
        {"a denormal keeps exponent 0 and the top fraction bits", 0xE0000000, 0x00080000,
         0x00400007},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(PackedToSingle(row.lo, row.hi), row.single) << row.what;
        // Rows with a low word of 0 are checked backwards here; the denormal row has its own check
        // after the loop.
        if (row.lo == 0) {
            EXPECT_EQ(SingleToPacked(row.single), std::make_pair(row.lo, row.hi)) << row.what;
        }
    }
    EXPECT_EQ(SingleToPacked(0x00400007), std::make_pair(0xE0000000u, 0x00080000u));
}

TEST(Fp64Lowering, OperationsBecomeTheirSingleTwinsAndConversionsVanish) {
    IrGraph graph{1};
    IREmitter ir{*graph[0]};
    const F32 x = ir.GetVectorReg<F32>(VectorReg{0});
    const F64 wide{ir.FPConvert(64, x)};
    const F64 sum{ir.FPAdd(wide, wide)};
    const U1 less = ir.FPLessThan(sum, wide);
    const U1 kept = ir.ConditionRef(less);
    const F32 narrow{ir.FPConvert(32, sum)};
    const U1 sink = ir.ConditionRef(ir.FPIsNan(narrow));
    Optimization::LowerFp64ToFp32(graph.Program());
    EXPECT_EQ(sum.Inst()->GetOpcode(), Opcode::FPAdd32);
    // The widening is gone as well: the addition takes x directly, without a conversion between.
    EXPECT_EQ(sum.Inst()->Arg(0), Value{x});
    EXPECT_EQ(less.Inst()->GetOpcode(), Opcode::FPOrdLessThan32);
    // The comparison is changed in place, so a user that held it before the pass still refers to
    // the same instruction.
    EXPECT_EQ(kept.Inst()->Arg(0), Value{less});
    // From the ConditionRef to the NaN test to its operand, which is now the sum itself.
    EXPECT_EQ(sink.Inst()->Arg(0).Inst()->Arg(0), Value{sum}) << "the narrowing is gone";
}

// Follows the lowered IR from the sink down to its leaves; the expected form is BitCount(x & mask)
// + 5, with the mask covering the lanes below the current one.
TEST(HardwareIntrinsics, MaskedBitCountReadsTheLanesBelow) {
    for (const bool high : {false, true}) {
        IrGraph graph{1};
        IREmitter ir{*graph[0]};
        const U32 x = ir.GetVectorReg<U32>(VectorReg{0});
        ir.SetVectorReg(VectorReg{1}, ir.MaskedBitCount(x, ir.Imm32(5u), high));
        Inst* sink = &graph[0]->back();
        Optimization::LowerHardwareIntrinsics(graph.Program());
        const Inst* add = sink->Arg(1).Inst();
        ASSERT_EQ(add->GetOpcode(), Opcode::IAdd32);
        EXPECT_EQ(add->Arg(1), Value{5u});
        const Inst* count = add->Arg(0).Inst();
        ASSERT_EQ(count->GetOpcode(), Opcode::BitCount32);
        const Inst* masked = count->Arg(0).Inst();
        ASSERT_EQ(masked->GetOpcode(), Opcode::BitwiseAnd32);
        EXPECT_EQ(masked->Arg(0), Value{x});
        const Inst* mask = masked->Arg(1).Inst();
        ASSERT_EQ(mask->GetOpcode(), Opcode::GetAttributeU32);
        EXPECT_EQ(mask->Arg(0).Attribute(), Attribute::SubgroupLtMask);
        // The mask is read one 32-bit word at a time: component 0 for the low half of the lanes,
        // component 1 for the high half.
        EXPECT_EQ(mask->Arg(1), Value{high ? 1u : 0u});
    }
}

TEST(HardwareIntrinsics, AncillaryExtractsReadTheSampleAndLayerIndices) {
    struct Row {
        u32 offset, count;
        Attribute attribute;
        bool whole; ///< the attribute itself, without an extract
        // Offset within the attribute's own field, used when `whole` is false.
        u32 inner_offset;
    };
    // The sample index starts at bit 8 and the render-target index at bit 16. An extract that
    // starts inside a field keeps its count and has its offset rebased: 9 - 8 = 1 and 18 - 16 = 2.
    const Row rows[] = {
        {8, 4, Attribute::SampleIndex, true, 0},
        {9, 2, Attribute::SampleIndex, false, 1},
        {16, 11, Attribute::RenderTargetIndex, true, 0},
        {18, 3, Attribute::RenderTargetIndex, false, 2},
    };
    for (const Row& row : rows) {
        IrGraph graph{1};
        IREmitter ir{*graph[0]};
        const U32 ancillary = ir.GetAttributeU32(Attribute::PackedAncillary);
        ir.SetVectorReg(VectorReg{0},
                        ir.BitFieldExtract(ancillary, ir.Imm32(row.offset), ir.Imm32(row.count)));
        Inst* extract_sink = &graph[0]->back();
        // A second use of the packed word, not through an extract, which must end up as the
        // constant 0 while the extract beside it is still resolved.
        ir.SetVectorReg(VectorReg{1}, ancillary);
        Inst* plain_sink = &graph[0]->back();
        Optimization::LowerHardwareIntrinsics(graph.Program());
        const Inst* value = extract_sink->Arg(1).Inst();
        if (!row.whole) {
            ASSERT_EQ(value->GetOpcode(), Opcode::BitFieldUExtract);
            EXPECT_EQ(value->Arg(1), Value{row.inner_offset});
            EXPECT_EQ(value->Arg(2), Value{row.count});
            // Steps through the remaining extract to the attribute it reads, so both kinds of row
            // share the checks below.
            value = value->Arg(0).Inst();
        }
        ASSERT_EQ(value->GetOpcode(), Opcode::GetAttributeU32);
        EXPECT_EQ(value->Arg(0).Attribute(), row.attribute);
        EXPECT_EQ(plain_sink->Arg(1), Value{0u}) << "other uses read zero";
    }
    // Bits 0 to 7 belong to neither of the two indices, so an extract of them is refused with an
    // exception and not read as zero.
    IrGraph graph{1};
    IREmitter ir{*graph[0]};
    const U32 ancillary = ir.GetAttributeU32(Attribute::PackedAncillary);
    ir.SetVectorReg(VectorReg{0}, ir.BitFieldExtract(ancillary, ir.Imm32(0u), ir.Imm32(8u)));
    EXPECT_THROW(Optimization::LowerHardwareIntrinsics(graph.Program()), Gcn::ShaderCodeError);
}

} // namespace
} // namespace Shader::IR
