// Operand readers and writers against the IR they emit: operands decoded from
// LLVM's assembly and hand-typed forms LLVM has no encoding for here.

#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gcn_asm/gcn_assembler.h"
#include "gpu/shader_recompiler/frontend/decoder.h"
#include "gpu/shader_recompiler/frontend/shader_code_error.h"
#include "gpu/shader_recompiler/frontend/translate/translator.h"
#include "shader_ir/emission_listing.h"
#include "shader_ir/ir_graph.h"
#include "translation_fixture.h"

namespace Shader::Testing {
namespace {

using Gcn::InstOperand;
using Gcn::OperandField;
using Gcn::Translator;

/// The first instruction of `source` as the decoder reads it.
Gcn::GcnInst Decode(std::string_view source) {
    // The words may hold more than one instruction, but only the first is decoded. Tests take
    // operands from it by index, such as `src[0]` or `dst[0]`, with the modifiers the encoding
    // gave them.
    const std::vector<u32> words = Gcn::Testing::Assemble(source);
    Gcn::GcnCodeSlice slice{words};
    Gcn::GcnDecodeContext decoder;
    return decoder.decodeInstruction(slice);
}

// Makes an operand with no modifiers. Tests that need negation, clamping or half selection set
// those fields afterwards.
InstOperand Operand(OperandField field, u32 code) {
    InstOperand operand;
    operand.field = field;
    operand.code = code;
    return operand;
}

using Access = std::function<void(Translator&, IR::Block& inputs)>;

/// What one access emits, with the inputs block's values named "a" (F32),
/// "b" (U32), "d" (F64) and "q" (U64).
std::string Emitted(const Access& access, bool dx10_clamp = false) {
    ShaderRecords records{SwStage::Compute, HwStage::Compute};
    // Bit 23 of the program word switches DX10 clamping on. The writer tests use it to choose
    // between FPSaturate32 and FPClamp32 for the same clamped result.
    records.runtime.program_word.raw = dx10_clamp ? 1u << 23 : 0;
    // Block 0 holds the input values and block 1 receives what the access emits. Keeping them
    // apart means that the listing of block 1 shows only the instructions under test.
    IR::Testing::IrGraph graph{2};
    Translator translator{records.info, records.runtime, records.profile};
    // Points the translator's emitter at block 1. This has to happen before the access runs, as
    // the access emits through the translator.
    translator.ir = IR::IREmitter{*graph[1]};
    access(translator, *graph[0]);
    IR::Testing::ValueNames names;
    for (const IR::Inst& inst : *graph[0]) {
        // Names follow creation order: the first input finds an empty map and gets 'a', the next
        // 'b'. The right side is evaluated before the map grows, so the index starts at 0. Only
        // four names exist, so the inputs block may hold at most the four values of MakeInputs.
        // Readers create none, and the loop does nothing.
        names[&inst] = std::string{"abdq"[names.size()]};
    }
    return IR::Testing::ListInstructions(*graph[1], names);
}

// One value of each width and kind that the writers accept. The field names match the letters that
// Emitted prints in the expected listings.
struct Inputs {
    IR::F32 a;
    IR::U32 b;
    IR::F64 d;
    IR::U64 q;
};

// Must create exactly one instruction per field, in the order a, b, d, q, because Emitted names
// them by position. An access that ignores `d` still needs it made, or the 64-bit integer would be
// listed as "d".
Inputs MakeInputs(IR::Block& block) {
    const auto make = [&](IR::Opcode op) { return IR::Value{&*block.AppendNewInst(op, {})}; };
    // Braced initialisers are evaluated left to right, which fixes the order of the instructions
    // in the block. Function arguments would not promise that order.
    return {IR::F32{make(IR::Opcode::UndefF32)}, IR::U32{make(IR::Opcode::UndefU32)},
            IR::F64{IR::Value{&*block.AppendNewInst(IR::Opcode::ConvertF64F32, {IR::Value{1.0f}})}},
            IR::U64{make(IR::Opcode::UndefU64)}};
}

// A named access and the listing it must produce. `run` is deferred, so building the tables during
// static initialisation does not call the assembler; it is first used inside a running test, after
// the requirement check.
struct OperandCase {
    const char* name;
    std::function<std::string()> run;
    const char* expected;
};

class OperandAccess : public ::testing::TestWithParam<OperandCase> {};

// Shared by the reader and the writer tables. Listings are compared in full, so an extra, missing
// or reordered instruction fails the case.
TEST_P(OperandAccess, EmitsTheExpectedIr) {
    KS_REQUIRE_ASSEMBLER();
    EXPECT_EQ(GetParam().run(), GetParam().expected);
}

std::function<std::string()> Read(std::string_view source, size_t src,
                                  std::function<void(Translator&, const InstOperand&)> read) {
    // The source is copied into a string owned by the closure, since the closure runs long after
    // the call that received the view. Decoding also waits until then.
    return [source = std::string{source}, src, read] {
        const Gcn::GcnInst inst = Decode(source);
        return Emitted([&](Translator& t, IR::Block&) { read(t, inst.src[src]); });
    };
}

// Same as Read, but for an operand built by hand, captured by value. Used for forms that the
// assembly cases do not reach, such as a literal read as 64 bits.
std::function<std::string()> ReadHand(InstOperand operand,
                                      std::function<void(Translator&, const InstOperand&)> read) {
    return
        [operand, read] { return Emitted([&](Translator& t, IR::Block&) { read(t, operand); }); };
}

// Reads the operand and writes it to VGPR0. The write is what makes a constant visible: reading an
// inline -1 emits no instruction, so the listing would be empty without it.
const auto kU32 = [](Translator& t, const InstOperand& o) {
    t.SetDst(Operand(OperandField::Vgpr, 0), t.GetSrc<IR::U32>(o));
};
// The write of a float adds a BitCastU32F32 before the register is set, so each float reader's
// listing ends with that pair.
const auto kF32 = [](Translator& t, const InstOperand& o) {
    t.SetDst(Operand(OperandField::Vgpr, 0), t.GetSrc<IR::F32>(o));
};
// The 64-bit write splits the value and sets VGPR1 before VGPR0, which is why the expected
// listings end with the high half first.
const auto kU64 = [](Translator& t, const InstOperand& o) {
    t.SetDst64(Operand(OperandField::Vgpr, 0), t.GetSrc64<IR::U64>(o));
};
const auto kF64 = [](Translator& t, const InstOperand& o) {
    t.SetDst64(Operand(OperandField::Vgpr, 0), t.GetSrc64<IR::F64>(o));
};

// `op_sel` picks the half for the low or only result, and `op_sel_hi` picks it for the high result
// of a packed operand. For mixed-precision sources `op_sel_hi` decides whether a half is read at
// all.
InstOperand WithOpSel(InstOperand operand, bool op_sel, bool op_sel_hi) {
    operand.op_sel = op_sel;
    operand.op_sel_hi = op_sel_hi;
    return operand;
}

// Inline integers keep their bits when read as floats: -1 prints as -nan and 2 prints as 3e-45.
// Widening depends on the type: -16 is sign-extended to 18446744073709551600, while the literal
// 0x80000000 is zero-extended as an integer but becomes the high word as a double, giving -0. On
// 32-bit values abs is applied before neg. For integers these are bit operations, an AND with
// 0x7FFFFFFF and an XOR with 0x80000000.
const OperandCase kReads[] = {
    {"InlineMinusOneIsAllOnes", Read("v_add_i32 v1, vcc, -1, v2", 0, kU32),
     "SetVectorRegister VGPR0, 4294967295:U32"},
    {"InlineMinusOneAsFloatKeepsItsBits", Read("v_add_f32 v1, -1, v2", 0, kF32),
     "%0 = BitCastU32F32 -nan:F32; SetVectorRegister VGPR0, %0"},
    {"IntegerInlineAsFloatIsItsBitPattern", Read("v_add_f32 v1, 2, v2", 0, kF32),
     "%0 = BitCastU32F32 3e-45:F32; SetVectorRegister VGPR0, %0"},
    {"FloatInlineHalf", Read("v_add_f32 v1, 0.5, v2", 0, kU32),
     "SetVectorRegister VGPR0, 1056964608:U32"},
    {"AbsThenNegOfAFloat", Read("v_add_f32_e64 v1, -|v2|, v3", 0, kF32),
     "%0 = GetVectorRegister VGPR2; %1 = BitCastF32U32 %0; %2 = FPAbs32 %1; %3 = FPNeg32 %2; "
     "%4 = BitCastU32F32 %3; SetVectorRegister VGPR0, %4"},
    {"AbsThenNegOfAnInteger", Read("v_add_f32_e64 v1, -|s2|, v3", 0, kU32),
     "%0 = GetScalarRegister SGPR2; %1 = BitwiseAnd32 %0, 2147483647:U32; "
     "%2 = BitwiseXor32 %1, 2147483648:U32; SetVectorRegister VGPR0, %2"},
    {"SccAsInteger", Read("s_add_u32 s1, scc, s2", 0, kU32),
     "%0 = GetScc; %1 = SelectU32 %0, 1:U32, 0:U32; SetVectorRegister VGPR0, %1"},
    {"ExecHiIsTheMasksHighHalf", Read("s_add_u32 s1, exec_hi, s2", 0, kU32),
     "%0 = GetExec; %1 = Ballot %0; %2 = UnpackUint2x32 %1; %3 = CompositeExtractU32x2 %2, "
     "1:U32; SetVectorRegister VGPR0, %3"},
    {"LiteralAsInteger", Read("s_add_u32 s1, 0x12345678, s2", 0, kU32),
     "SetVectorRegister VGPR0, 305419896:U32"},
    {"MinusSixteenAs64Bits", Read("v_add_f64 v[0:1], -16, v[2:3]", 0, kU64),
     "%0 = UnpackUint2x32 18446744073709551600:U64; %1 = CompositeExtractU32x2 %0, 0:U32; "
     "%2 = CompositeExtractU32x2 %0, 1:U32; SetVectorRegister VGPR1, %2; "
     "SetVectorRegister VGPR0, %1"},
    {"RegisterPairAs64Bits", Read("v_add_f64 v[0:1], s[4:5], v[2:3]", 0, kF64),
     "%0 = GetScalarRegister SGPR4; %1 = GetScalarRegister SGPR5; "
     "%2 = CompositeConstructU32x2 %0, %1; %3 = PackDouble2x32 %2; %4 = UnpackDouble2x32 %3; "
     "%5 = CompositeExtractU32x2 %4, 0:U32; %6 = CompositeExtractU32x2 %4, 1:U32; "
     "SetVectorRegister VGPR1, %6; SetVectorRegister VGPR0, %5"},
    {"LiteralAs64BitIntegerIsZeroExtended",
     ReadHand(Operand(OperandField::Literal, 0x80000000), kU64),
     "%0 = UnpackUint2x32 2147483648:U64; %1 = CompositeExtractU32x2 %0, 0:U32; "
     "%2 = CompositeExtractU32x2 %0, 1:U32; SetVectorRegister VGPR1, %2; "
     "SetVectorRegister VGPR0, %1"},
    {"LiteralAsDoubleIsTheHighHalf", ReadHand(Operand(OperandField::Literal, 0x80000000), kF64),
     "%0 = UnpackDouble2x32 -0:F64; %1 = CompositeExtractU32x2 %0, 0:U32; "
     "%2 = CompositeExtractU32x2 %0, 1:U32; SetVectorRegister VGPR1, %2; "
     "SetVectorRegister VGPR0, %1"},
    {"NegOfA64BitIntegerFlipsTheHighSignBit",
     [] {
         InstOperand operand = Operand(OperandField::Sgpr, 4);
         // Negation flips bit 63 and is not a two's complement negate. Only the high word passes
         // through the XOR, and the low word is put back unchanged.
         operand.input_modifier.neg = true;
         return Emitted([&](Translator& t, IR::Block&) { (void)t.GetSrc64<IR::U64>(operand); });
     },
     "%0 = GetScalarRegister SGPR4; %1 = GetScalarRegister SGPR5; "
     "%2 = CompositeConstructU32x2 %0, %1; %3 = PackUint2x32 %2; %4 = UnpackUint2x32 %3; "
     "%5 = CompositeExtractU32x2 %4, 1:U32; %6 = BitwiseXor32 %5, 2147483648:U32; "
     "%7 = CompositeExtractU32x2 %4, 0:U32; %8 = CompositeConstructU32x2 %7, %6; "
     "%9 = PackUint2x32 %8"},
    {"SignedHighHalf",
     ReadHand(WithOpSel(Operand(OperandField::Vgpr, 7), true, false),
              [](Translator& t, const InstOperand& o) { (void)t.GetSrc16U32(o, true); }),
     "%0 = GetVectorRegister VGPR7; %1 = UnpackUint2x16 %0; %2 = CompositeExtractF32x2 %1, 1:U32; "
     "%3 = BitCastU32F32 %2; %4 = BitFieldSExtract %3, 0:U32, 16:U32"},
    {"UnsignedLowHalf",
     ReadHand(Operand(OperandField::Vgpr, 7),
              [](Translator& t, const InstOperand& o) { (void)t.GetSrc16U32(o, false); }),
     "%0 = GetVectorRegister VGPR7; %1 = UnpackUint2x16 %0; %2 = CompositeExtractF32x2 %1, 0:U32; "
     "%3 = BitCastU32F32 %2; %4 = BitFieldUExtract %3, 0:U32, 16:U32"},
    {"PackedLiteralWithTheHighHalfSelected",
     ReadHand(WithOpSel(Operand(OperandField::Literal, 0x3C00), false, true),
              [](Translator& t, const InstOperand& o) {
                  // `op_sel` is off, so the low result is the literal's low half, 0x3C00 or 15360.
                  // `op_sel_hi` is on, so the high result is its upper half, which is 0.
                  const auto [low, high] = t.GetSrcPkU32(o, false);
                  t.SetDst(Operand(OperandField::Vgpr, 0), low);
                  t.SetDst(Operand(OperandField::Vgpr, 1), high);
              }),
     "SetVectorRegister VGPR0, 15360:U32; SetVectorRegister VGPR1, 0:U32"},
    {"HalfFloatConstantIgnoresOpSel",
     ReadHand(WithOpSel(Operand(OperandField::Literal, 0x3C00), true, false),
              [](Translator& t, const InstOperand& o) {
                  // `op_sel` asks for the high half, which would be 0 for this literal. The
                  // expected 2.1524e-41 is the float whose bits are 0x3C00, so the constant came
                  // through whole.
                  t.SetDst(Operand(OperandField::Vgpr, 0), t.GetSrc16F32(o));
              }),
     "%0 = BitCastU32F32 2.1524e-41:F32; SetVectorRegister VGPR0, %0"},
    {"PackedFloatNegatesEachHalfByItsOwnFlag",
     ReadHand(
         [] {
             InstOperand o = WithOpSel(Operand(OperandField::Vgpr, 4), false, true);
             // Only the high result is negated: the expected FPNeg32 acts on component 1, and
             // component 0 is returned as extracted.
             o.input_modifier.neg_hi = true;
             o.input_modifier.abs = true; // not applied to packed operands
             return o;
         }(),
         [](Translator& t, const InstOperand& o) { (void)t.GetSrcPkF32(o); }),
     "%0 = GetVectorRegister VGPR4; %1 = UnpackHalf2x16 %0; %2 = CompositeExtractF32x2 %1, 0:U32; "
     "%3 = CompositeExtractF32x2 %1, 1:U32; %4 = FPNeg32 %3"},
    {"MixSourceTakesTheHalfOnlyWithOpSelHi",
     ReadHand(WithOpSel(Operand(OperandField::Vgpr, 3), true, true),
              [](Translator& t, const InstOperand& o) { (void)t.GetSrcMix(o); }),
     "%0 = GetVectorRegister VGPR3; %1 = UnpackHalf2x16 %0; %2 = CompositeExtractF32x2 %1, 1:U32"},
};

// The case name becomes part of the test name, so it has to be unique within its table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Readers, OperandAccess, ::testing::ValuesIn(kReads),
                         [](const auto& info) { return std::string{info.param.name}; });

std::function<std::string()>
Write(std::string_view source, bool dx10_clamp,
      std::function<void(Translator&, const InstOperand&, const Inputs&)> write) {
    // Decodes when run, as Read does, but hands over the destination operand, which carries the
    // clamp and multiplier of the instruction. The opcode itself is never translated.
    return [source = std::string{source}, dx10_clamp, write] {
        const Gcn::GcnInst inst = Decode(source);
        return Emitted(
            [&](Translator& t, IR::Block& inputs) { write(t, inst.dst[0], MakeInputs(inputs)); },
            dx10_clamp);
    };
}

std::function<std::string()>
WriteHand(InstOperand operand,
          std::function<void(Translator&, const InstOperand&, const Inputs&)> write) {
    // DX10 clamping stays off here, since Emitted is called with its default.
    return [operand, write] {
        return Emitted(
            [&](Translator& t, IR::Block& inputs) { write(t, operand, MakeInputs(inputs)); });
    };
}

// The order of effects is part of what is checked. The output multiplier comes before the clamp:
// 0.75 with mul:2 becomes 1.5 and then 1, whereas clamping first would let 1.5 through. Both apply
// to float results only, so the integer case lists a bare write. Scalar pairs are written high
// register first, VCC low half first, and EXEC in one step through InverseBallot. A 16-bit write
// reads the register back and inserts its half, so the other half survives.
const OperandCase kWrites[] = {
    {"MultiplierBeforeClamp",
     Write("v_add_f32_e64 v1, v2, v3 clamp mul:2", false,
           [](Translator& t, const InstOperand& d, const Inputs& in) { t.SetDst(d, in.a); }),
     "%0 = FPMul32 a, 2:F32; %1 = FPClamp32 %0, 0:F32, 1:F32; %2 = BitCastU32F32 %1; "
     "SetVectorRegister VGPR1, %2"},
    {"ClampSaturatesUnderDx10Clamp",
     Write("v_add_f32_e64 v1, v2, v3 clamp", true,
           [](Translator& t, const InstOperand& d, const Inputs& in) { t.SetDst(d, in.a); }),
     "%0 = FPSaturate32 a; %1 = BitCastU32F32 %0; SetVectorRegister VGPR1, %1"},
    {"IntegerResultsIgnoreFloatModifiers",
     Write("v_add_f32_e64 v1, v2, v3 clamp mul:4", false,
           [](Translator& t, const InstOperand& d, const Inputs& in) { t.SetDst(d, in.b); }),
     "SetVectorRegister VGPR1, b"},
    {"ScalarPairHighFirst",
     Write("s_mov_b64 s[6:7], s[2:3]", false,
           [](Translator& t, const InstOperand& d, const Inputs& in) { t.SetDst64(d, in.q); }),
     "%0 = UnpackUint2x32 q; %1 = CompositeExtractU32x2 %0, 0:U32; "
     "%2 = CompositeExtractU32x2 %0, 1:U32; SetScalarRegister SGPR7, %2; "
     "SetScalarRegister SGPR6, %1"},
    {"ExecThroughInverseBallot",
     Write("s_mov_b64 exec, s[2:3]", false,
           [](Translator& t, const InstOperand& d, const Inputs& in) { t.SetDst64(d, in.q); }),
     "%0 = InverseBallot q; SetExec %0"},
    {"VccLowThenHigh",
     Write("s_mov_b64 vcc, s[2:3]", false,
           [](Translator& t, const InstOperand& d, const Inputs& in) { t.SetDst64(d, in.q); }),
     "%0 = UnpackUint2x32 q; %1 = CompositeExtractU32x2 %0, 0:U32; "
     "%2 = CompositeExtractU32x2 %0, 1:U32; SetVccLo %1; SetVccHi %2"},
    {"HighHalfKeepsTheLowHalf",
     WriteHand(
         WithOpSel(Operand(OperandField::Vgpr, 5), true, false),
         [](Translator& t, const InstOperand& d, const Inputs& in) { t.SetDst16(d, in.b, false); }),
     "%0 = GetVectorRegister VGPR5; %1 = BitFieldInsert32 %0, b, 16:U32, 16:U32; "
     "SetVectorRegister VGPR5, %1"},
    {"SignedHalfClampsToSixteenBits",
     WriteHand(
         [] {
             InstOperand d = Operand(OperandField::Sgpr, 5);
             // With the signed flag set, the clamp range is -32768 to 32767, and the lower bound
             // prints as 4294934528. An input of 40000 is stored as 32767. No `op_sel` is set, so
             // the result goes into bits 0 to 15 and the upper half of SGPR5 is kept.
             d.output_modifier.clamp = true;
             return d;
         }(),
         [](Translator& t, const InstOperand& d, const Inputs& in) { t.SetDst16(d, in.b, true); }),
     "%0 = SClamp32 b, 4294934528:U32, 32767:U32; %1 = GetScalarRegister SGPR5; "
     "%2 = BitFieldInsert32 %1, %0, 0:U32, 16:U32; SetScalarRegister SGPR5, %2"},
    {"PackedFloatPair",
     WriteHand(Operand(OperandField::Vgpr, 2),
               [](Translator& t, const InstOperand& d, const Inputs& in) {
                   // A packed write replaces the whole register, so no earlier value is read back,
                   // unlike in the single-half cases.
                   t.SetDstPk(d, std::pair{in.a, in.a});
               }),
     "%0 = CompositeConstructF32x2 a, a; %1 = PackHalf2x16 %0; SetVectorRegister VGPR2, %1"},
    {"PackedUnsignedPairClampsEachHalf",
     WriteHand(
         [] {
             InstOperand d = Operand(OperandField::Vgpr, 2);
             // Unsigned halves need only an upper bound: 70000 becomes 65535. Each half gets its
             // own UMin32 even though both carry the same input here.
             d.output_modifier.clamp = true;
             return d;
         }(),
         [](Translator& t, const InstOperand& d, const Inputs& in) {
             // The last argument selects unsigned halves, and with it UMin32 and PackUint2x16.
             t.SetDstPk(d, std::pair{in.b, in.b}, false);
         }),
     "%0 = UMin32 b, 65535:U32; %1 = UMin32 b, 65535:U32; %2 = BitCastF32U32 %0; "
     "%3 = BitCastF32U32 %1; %4 = CompositeConstructF32x2 %2, %3; %5 = PackUint2x16 %4; "
     "SetVectorRegister VGPR2, %5"},
};

INSTANTIATE_TEST_SUITE_P(Writers, OperandAccess, ::testing::ValuesIn(kWrites),
                         [](const auto& info) { return std::string{info.param.name}; });

// An access that must throw, with a fragment of the expected message. The operands are hand-made,
// so these cases run without the assembler.
struct RejectedOperand {
    const char* name;
    std::function<void(Translator&, const Inputs&)> access;
    const char* message;
};

class OperandAccessRejects : public ::testing::TestWithParam<RejectedOperand> {};

// Passes only if a ShaderCodeError is thrown and its text contains the fragment. An access that
// returns normally reaches FAIL, and an exception of another type is left for the test framework
// to report.
TEST_P(OperandAccessRejects, GuestOperandsNoReaderTakes) {
    const RejectedOperand& c = GetParam();
    try {
        Emitted([&](Translator& t, IR::Block& inputs) { c.access(t, MakeInputs(inputs)); });
        FAIL() << "accepted";
    } catch (const Gcn::ShaderCodeError& error) {
        // Compared as a substring, so a case can give just the part that identifies its cause,
        // such as "SCC".
        EXPECT_THAT(error.what(), ::testing::HasSubstr(c.message));
    }
}

// The pair cases start at the last register of a file: VGPR255 would need number 256 and SGPR103
// would need 104. VCC_HI and EXEC_HI are upper halves and cannot start a 64-bit pair. For the
// write to a constant the message names the operand's field, 255, and not its code, 5.
const RejectedOperand kRejectedOperands[] = {
    {"Sdwa",
     [](Translator& t, const Inputs&) {
         (void)t.GetSrc<IR::F32>(Operand(OperandField::Sdwa, 249));
     },
     "unhandled SDWA"},
    {"Dpp",
     [](Translator& t, const Inputs&) { (void)t.GetSrc<IR::U32>(Operand(OperandField::Dpp, 250)); },
     "unhandled DPP"},
    {"InverseTwoPiAs64Bits",
     [](Translator& t, const Inputs&) {
         (void)t.GetSrc64<IR::F64>(Operand(static_cast<OperandField>(248), 248));
     },
     "Unexpected operand: 248"},
    {"ExecHiAs64Bits",
     [](Translator& t, const Inputs&) {
         (void)t.GetSrc64<IR::U64>(Operand(OperandField::ExecHi, 127));
     },
     "Unexpected operand: 127"},
    {"SccAsFloat",
     [](Translator& t, const Inputs&) { (void)t.GetSrc<IR::F32>(Operand(OperandField::Scc, 253)); },
     "SCC"},
    {"VectorPairPastTheFile",
     [](Translator& t, const Inputs&) {
         (void)t.GetSrc64<IR::U64>(Operand(OperandField::Vgpr, 255));
     },
     "Overflow on register arithmetic"},
    {"ScalarPairPastTheFile",
     [](Translator& t, const Inputs& in) { t.SetDst64(Operand(OperandField::Sgpr, 103), in.q); },
     "Overflow on register arithmetic"},
    {"SixtyFourBitsToVccHi",
     [](Translator& t, const Inputs& in) { t.SetDst64(Operand(OperandField::VccHi, 107), in.q); },
     "Unexpected operand: 107"},
    {"WriteToAConstant",
     [](Translator& t, const Inputs& in) { t.SetDst(Operand(OperandField::Literal, 5), in.b); },
     "Unknown field 255"},
};

INSTANTIATE_TEST_SUITE_P(Operands, OperandAccessRejects, ::testing::ValuesIn(kRejectedOperands),
                         [](const auto& info) { return std::string{info.param.name}; });

// The 16-bit reader differs from GetSrc, which throws for both fields in the table above: here
// they read as constant 0 and the listing has just the register write. A change that made both
// readers agree would have to update one of the two tests.
TEST(OperandAccess, SixteenBitReadersTakeSdwaAndDppAsZero) {
    for (const OperandField field : {OperandField::Sdwa, OperandField::Dpp}) {
        EXPECT_EQ(Emitted([&](Translator& t, IR::Block&) {
                      // The field's own number serves as the operand code. The write to VGPR0
                      // makes the constant show up in the listing.
                      t.SetDst(Operand(OperandField::Vgpr, 0),
                               t.GetSrc16U32(Operand(field, static_cast<u32>(field)), false));
                  }),
                  "SetVectorRegister VGPR0, 0:U32");
    }
}

} // namespace
} // namespace Shader::Testing
