// The emitter's arithmetic, comparisons, logic and conversions: the opcode
// each picks by width, signedness and ordering, the multi-instruction forms,
// and the stops for mismatched and unsupported types and sizes.

#include "emitter_fixture.h"

namespace Shader::IR::Testing {
namespace {

// Adds nothing to the fixture; it gives these tests a suite name of their own. The lambdas in the
// tables work on the fixture's emitter and operands.
class IrEmitterArithmetic : public EmitterTest {};

// The caller never passes a width here: the operand type selects it, so FPAdd on d and e becomes
// FPAdd64 and on f and g FPAdd32. FPAbsNeg composes up to two instructions, and their order
// matters. For an input of 3, abs then neg gives -3, whereas neg then abs would give 3. With both
// flags false it emits nothing and returns its operand, hence the bare "=> f".
TEST_F(IrEmitterArithmetic, FloatArithmetic) {
    // Building the table emits nothing, as each row only stores a lambda. The call happens inside
    // the macro, after it has replaced the block and the emitter, so a row must not capture the
    // emitter by value.
    const EmitCase cases[] = {
        {"FPAdd F64", [&] { return ir.FPAdd(d, e); }, "%0 = FPAdd64 d, e => %0"},
        {"FPAdd F32", [&] { return ir.FPAdd(f, g); }, "%0 = FPAdd32 f, g => %0"},
        {"FPSub F32", [&] { return ir.FPSub(f, g); }, "%0 = FPSub32 f, g => %0"},
        {"FPMul F64", [&] { return ir.FPMul(d, e); }, "%0 = FPMul64 d, e => %0"},
        {"FPDiv F32", [&] { return ir.FPDiv(f, g); }, "%0 = FPDiv32 f, g => %0"},
        {"FPFma F64", [&] { return ir.FPFma(d, e, d); }, "%0 = FPFma64 d, e, d => %0"},
        {"FPMax F32", [&] { return ir.FPMax(f, g); }, "%0 = FPMax32 f, g => %0"},
        {"FPMin F64", [&] { return ir.FPMin(d, e); }, "%0 = FPMin64 d, e => %0"},
        {"FPClamp F32", [&] { return ir.FPClamp(f, g, k); }, "%0 = FPClamp32 f, g, k => %0"},
        {"FPMinTri", [&] { return ir.FPMinTri(f, g, k); }, "%0 = FPMinTri32 f, g, k => %0"},
        {"FPMaxTri", [&] { return ir.FPMaxTri(f, g, k); }, "%0 = FPMaxTri32 f, g, k => %0"},
        {"FPMedTri", [&] { return ir.FPMedTri(f, g, k); }, "%0 = FPMedTri32 f, g, k => %0"},
        {"FPAbs F64", [&] { return ir.FPAbs(d); }, "%0 = FPAbs64 d => %0"},
        {"FPNeg F32", [&] { return ir.FPNeg(f); }, "%0 = FPNeg32 f => %0"},
        {"FPAbsNeg both: abs first", [&] { return ir.FPAbsNeg(f, true, true); },
         "%0 = FPAbs32 f; %1 = FPNeg32 %0 => %1"},
        {"FPAbsNeg neg only", [&] { return ir.FPAbsNeg(d, false, true); },
         "%0 = FPNeg64 d => %0"},
        {"FPAbsNeg neither", [&] { return ir.FPAbsNeg(f, false, false); }, "=> f"},
        {"FPRecip", [&] { return ir.FPRecip(d); }, "%0 = FPRecip64 d => %0"},
        {"FPRecipSqrt", [&] { return ir.FPRecipSqrt(f); }, "%0 = FPRecipSqrt32 f => %0"},
        {"FPSaturate", [&] { return ir.FPSaturate(d); }, "%0 = FPSaturate64 d => %0"},
        {"FPRoundEven", [&] { return ir.FPRoundEven(f); }, "%0 = FPRoundEven32 f => %0"},
        {"FPFloor", [&] { return ir.FPFloor(d); }, "%0 = FPFloor64 d => %0"},
        {"FPCeil", [&] { return ir.FPCeil(f); }, "%0 = FPCeil32 f => %0"},
        {"FPTrunc", [&] { return ir.FPTrunc(d); }, "%0 = FPTrunc64 d => %0"},
        {"FPFract", [&] { return ir.FPFract(f); }, "%0 = FPFract32 f => %0"},
        {"FPFrexpSig", [&] { return ir.FPFrexpSig(d); }, "%0 = FPFrexpSig64 d => %0"},
        {"FPFrexpExp", [&] { return ir.FPFrexpExp(d); }, "%0 = FPFrexpExp64 d => %0"},
        {"single-width float functions",
         [&] {
             // These opcodes have no width in their names, so one F32 call each covers them. The
             // results are dropped on purpose: the listing shows every instruction in the block,
             // whether or not its value is used.
             ir.FPSqrt(f);
             ir.FPSin(f);
             ir.FPCos(f);
             ir.FPExp2(f);
             ir.FPLog2(f);
             ir.FPPow(f, g);
             // The second operand is an integer, the U32 input a, unlike in FPPow, which takes two
             // floats. Its result is the one checked after the arrow.
             return ir.FPLdexp(f, a);
         },
         "%0 = FPSqrt f; %1 = FPSin f; %2 = FPCos f; %3 = FPExp2 f; %4 = FPLog2 f; "
         "%5 = FPPow f, g; %6 = FPLdexp f, a => %6"},
    };
    // Compares the text exactly, so a change in operand order, instruction order or an extra
    // instruction fails the row. The scoped trace prints the row's name with the failure.
    KS_EXPECT_EMISSIONS(cases);
}

// The last argument chooses between the ordered and the unordered opcode, and leaving it out means
// ordered, as the Equal and GreaterThan rows show. The two differ only when an operand is NaN: an
// ordered comparison is then false and an unordered one true.
TEST_F(IrEmitterArithmetic, FloatComparisons) {
    // FPOrdered and FPUnordered are built from NaN tests. For f = 1 and g = NaN, FPOrdered negates
    // false and true into true and false, and the And yields false; FPUnordered needs no negation,
    // as the Or of the two tests yields true. The listing also fixes the sequence, with the first
    // operand's test emitted first. C++ leaves the evaluation order of function arguments open, so
    // nested emitter calls in one argument list could be numbered differently by another compiler.
    const EmitCase cases[] = {
        {"LessThan F32 unordered", [&] { return ir.FPLessThan(f, g, false); },
         "%0 = FPUnordLessThan32 f, g => %0"},
        {"LessThan F64 ordered", [&] { return ir.FPLessThan(d, e, true); },
         "%0 = FPOrdLessThan64 d, e => %0"},
        {"Equal", [&] { return ir.FPEqual(f, g); }, "%0 = FPOrdEqual32 f, g => %0"},
        {"NotEqual F64 unordered", [&] { return ir.FPNotEqual(d, e, false); },
         "%0 = FPUnordNotEqual64 d, e => %0"},
        {"GreaterThan", [&] { return ir.FPGreaterThan(f, g); },
         "%0 = FPOrdGreaterThan32 f, g => %0"},
        {"LessThanEqual unordered", [&] { return ir.FPLessThanEqual(f, g, false); },
         "%0 = FPUnordLessThanEqual32 f, g => %0"},
        {"GreaterThanEqual F64", [&] { return ir.FPGreaterThanEqual(d, e); },
         "%0 = FPOrdGreaterThanEqual64 d, e => %0"},
        {"IsNan F64", [&] { return ir.FPIsNan(d); }, "%0 = FPIsNan64 d => %0"},
        {"IsInf F32", [&] { return ir.FPIsInf(f); }, "%0 = FPIsInf32 f => %0"},
        {"CmpClass", [&] { return ir.FPCmpClass32(f, a); }, "%0 = FPCmpClass32 f, a => %0"},
        {"Ordered", [&] { return ir.FPOrdered(f, g); },
         "%0 = FPIsNan32 f; %1 = LogicalNot %0; %2 = FPIsNan32 g; %3 = LogicalNot %2; "
         "%4 = LogicalAnd %1, %3 => %4"},
        {"Unordered F64", [&] { return ir.FPUnordered(d, e); },
         "%0 = FPIsNan64 d; %1 = FPIsNan64 e; %2 = LogicalOr %0, %1 => %2"},
    };
    KS_EXPECT_EMISSIONS(cases);
}

// Width again follows the operands, but signedness needs a flag because U32 and U64 carry no sign.
// Where the flag is left out, as in IMulHi, IDiv and BitFieldExtract, the unsigned opcode is
// chosen. IAdd, ISub and the low-half IMul take no flag, since two's complement gives the same
// bits either way.
TEST_F(IrEmitterArithmetic, IntegerArithmeticAndBits) {
    // An immediate is a plain value and not an instruction: the row that calls Imm32(1u) inside
    // its lambda lists the shift alone and prints the count as 1:U32.
    const U32 zero = ir.Imm32(0u);
    // The shift rows mark the limits of the one shortcut. An immediate count of 0 returns the base
    // and emits nothing, while a count computed as b - b keeps the shift, because the shortcut
    // looks for an immediate and does not work out values. The opcode width comes from the base
    // alone: a64 may be shifted by a U32 or by a U64 count. BitFieldInsert is similar, with a
    // 64-bit base and insert but a 32-bit offset and count.
    const EmitCase cases[] = {
        {"IAdd U64", [&] { return ir.IAdd(a64, b64); }, "%0 = IAdd64 a64, b64 => %0"},
        {"ISub U32", [&] { return ir.ISub(a, b); }, "%0 = ISub32 a, b => %0"},
        {"IMul U64", [&] { return ir.IMul(a64, b64); }, "%0 = IMul64 a64, b64 => %0"},
        {"IMulHi signed", [&] { return ir.IMulHi(a, b, true); }, "%0 = SMulHi a, b => %0"},
        {"IMulHi unsigned", [&] { return ir.IMulHi(a, b); }, "%0 = UMulHi a, b => %0"},
        {"IDiv signed", [&] { return ir.IDiv(a, b, true); }, "%0 = SDiv32 a, b => %0"},
        {"IDiv unsigned", [&] { return ir.IDiv(a, b); }, "%0 = UDiv32 a, b => %0"},
        {"IMod signed", [&] { return ir.IMod(a, b, true); }, "%0 = SMod32 a, b => %0"},
        {"INeg U64", [&] { return ir.INeg(a64); }, "%0 = INeg64 a64 => %0"},
        {"IAbs", [&] { return ir.IAbs(a); }, "%0 = IAbs32 a => %0"},
        {"shift by immediate 0 returns the base", [&] { return ir.ShiftLeftLogical(a64, zero); },
         "=> a64"},
        {"shift right by immediate 0", [&] { return ir.ShiftRightArithmetic(a, zero); }, "=> a"},
        {"shift by immediate 1", [&] { return ir.ShiftLeftLogical(a, ir.Imm32(1u)); },
         "%0 = ShiftLeftLogical32 a, 1:U32 => %0"},
        {"shift by a computed zero",
         [&] { return ir.ShiftLeftLogical(a64, ir.ISub(b, b)); },
         "%0 = ISub32 b, b; %1 = ShiftLeftLogical64 a64, %0 => %1"},
        {"64-bit shift count passes unchecked", [&] { return ir.ShiftRightLogical(a64, b64); },
         "%0 = ShiftRightLogical64 a64, b64 => %0"},
        {"ShiftRightArithmetic U32", [&] { return ir.ShiftRightArithmetic(a, b); },
         "%0 = ShiftRightArithmetic32 a, b => %0"},
        {"BitwiseAnd U64", [&] { return ir.BitwiseAnd(a64, b64); },
         "%0 = BitwiseAnd64 a64, b64 => %0"},
        {"BitwiseOr", [&] { return ir.BitwiseOr(a, b); }, "%0 = BitwiseOr32 a, b => %0"},
        {"BitwiseXor U64", [&] { return ir.BitwiseXor(a64, b64); },
         "%0 = BitwiseXor64 a64, b64 => %0"},
        {"BitwiseNot", [&] { return ir.BitwiseNot(a); }, "%0 = BitwiseNot32 a => %0"},
        {"BitFieldInsert U64", [&] { return ir.BitFieldInsert(a64, b64, a, b); },
         "%0 = BitFieldInsert64 a64, b64, a, b => %0"},
        {"BitFieldExtract unsigned", [&] { return ir.BitFieldExtract(a, b, c); },
         "%0 = BitFieldUExtract a, b, c => %0"},
        {"BitFieldExtract signed", [&] { return ir.BitFieldExtract(a, b, c, true); },
         "%0 = BitFieldSExtract a, b, c => %0"},
        {"BitReverse", [&] { return ir.BitReverse(a); }, "%0 = BitReverse32 a => %0"},
        {"BitCount U64", [&] { return ir.BitCount(a64); }, "%0 = BitCount64 a64 => %0"},
        {"MaskedBitCount", [&] { return ir.MaskedBitCount(a, b, true); },
         "%0 = MaskedBitCount32 a, b, true:U1 => %0"},
        {"FindSMsb", [&] { return ir.FindSMsb(a); }, "%0 = FindSMsb32 a => %0"},
        {"FindUMsb U64", [&] { return ir.FindUMsb(a64); }, "%0 = FindUMsb64 a64 => %0"},
        {"FindILsb U32", [&] { return ir.FindILsb(a); }, "%0 = FindILsb32 a => %0"},
    };
    // A case whose block stays empty is compared without the leading listing, so the shift rows
    // with count 0 expect only the arrow and the base.
    KS_EXPECT_EMISSIONS(cases);
}

// The flag matters for values with the top bit set. For a = 0xFFFFFFFF and b = 1, SMin32 picks a,
// read as -1, while UMin32 picks b. Equality compares bits, so IEqual and INotEqual take no flag.
// UMax, SMedTri, SClamp and UClamp fix the sign in the method name and must reach the matching
// opcode.
TEST_F(IrEmitterArithmetic, IntegerMinMaxAndComparisons) {
    // The 64-bit rows cover comparisons only. Their operands are U64, yet the signed flag still
    // selects SGreaterThan64, since the operand type says nothing about sign.
    const EmitCase cases[] = {
        {"IMin signed", [&] { return ir.IMin(a, b, true); }, "%0 = SMin32 a, b => %0"},
        {"IMin unsigned", [&] { return ir.IMin(a, b, false); }, "%0 = UMin32 a, b => %0"},
        {"IMax signed", [&] { return ir.IMax(a, b, true); }, "%0 = SMax32 a, b => %0"},
        {"UMax", [&] { return ir.UMax(a, b); }, "%0 = UMax32 a, b => %0"},
        {"IMinTri unsigned", [&] { return ir.IMinTri(a, b, c, false); },
         "%0 = UMinTri32 a, b, c => %0"},
        {"IMaxTri signed", [&] { return ir.IMaxTri(a, b, c, true); },
         "%0 = SMaxTri32 a, b, c => %0"},
        {"IMedTri unsigned", [&] { return ir.IMedTri(a, b, c, false); },
         "%0 = UMedTri32 a, b, c => %0"},
        {"SMedTri", [&] { return ir.SMedTri(a, b, c); }, "%0 = SMedTri32 a, b, c => %0"},
        {"SClamp", [&] { return ir.SClamp(a, b, c); }, "%0 = SClamp32 a, b, c => %0"},
        {"UClamp", [&] { return ir.UClamp(a, b, c); }, "%0 = UClamp32 a, b, c => %0"},
        {"IEqual U64", [&] { return ir.IEqual(a64, b64); }, "%0 = IEqual64 a64, b64 => %0"},
        {"INotEqual", [&] { return ir.INotEqual(a, b); }, "%0 = INotEqual32 a, b => %0"},
        {"ILessThan U64 unsigned", [&] { return ir.ILessThan(a64, b64, false); },
         "%0 = ULessThan64 a64, b64 => %0"},
        {"ILessThan U32 signed", [&] { return ir.ILessThan(a, b, true); },
         "%0 = SLessThan32 a, b => %0"},
        {"ILessThanEqual", [&] { return ir.ILessThanEqual(a, b, false); },
         "%0 = ULessThanEqual32 a, b => %0"},
        {"IGreaterThan U64 signed", [&] { return ir.IGreaterThan(a64, b64, true); },
         "%0 = SGreaterThan64 a64, b64 => %0"},
        {"IGreaterThanEqual", [&] { return ir.IGreaterThanEqual(a, b, true); },
         "%0 = SGreaterThanEqual32 a, b => %0"},
        {"logic",
         [&] {
             // Both slots hold the same U1 input, so these rows check the opcode and the operand
             // count but could not reveal swapped operands.
             ir.LogicalOr(p, p);
             ir.LogicalAnd(p, p);
             ir.LogicalXor(p, p);
             return ir.LogicalNot(p);
         },
         "%0 = LogicalOr p, p; %1 = LogicalAnd p, p; %2 = LogicalXor p, p; "
         "%3 = LogicalNot p => %3"},
    };
    KS_EXPECT_EMISSIONS(cases);
}

// Sizes are given in bits with the destination first: ConvertSToF(64, 32, a) reads as to F64 from
// S32. Conversions from float take only the destination size, as the operand type tells the
// source. ConvertFToI and ConvertIToF add a signed flag and end in the same opcodes as the
// separate signed and unsigned methods.
TEST_F(IrEmitterArithmetic, Conversions) {
    // UConvert and SConvert get the same operand types, so the method alone decides how the upper
    // bits are filled. Widening the U8 value 0xFF to 32 bits gives 0x000000FF through UConvert and
    // 0xFFFFFFFF through SConvert.
    const EmitCase cases[] = {
        {"FToS F32", [&] { return ir.ConvertFToS(32, f); }, "%0 = ConvertS32F32 f => %0"},
        {"FToS F64", [&] { return ir.ConvertFToS(32, d); }, "%0 = ConvertS32F64 d => %0"},
        {"FToU F32", [&] { return ir.ConvertFToU(32, f); }, "%0 = ConvertU32F32 f => %0"},
        {"FToI signed F64", [&] { return ir.ConvertFToI(32, true, d); },
         "%0 = ConvertS32F64 d => %0"},
        {"FToI unsigned", [&] { return ir.ConvertFToI(32, false, f); },
         "%0 = ConvertU32F32 f => %0"},
        {"SToF 32 32", [&] { return ir.ConvertSToF(32, 32, a); }, "%0 = ConvertF32S32 a => %0"},
        {"SToF 64 32", [&] { return ir.ConvertSToF(64, 32, a); }, "%0 = ConvertF64S32 a => %0"},
        {"UToF 32 16", [&] { return ir.ConvertUToF(32, 16, u16); },
         "%0 = ConvertF32U16 u16 => %0"},
        {"UToF 64 32", [&] { return ir.ConvertUToF(64, 32, a); }, "%0 = ConvertF64U32 a => %0"},
        {"IToF unsigned 32 32", [&] { return ir.ConvertIToF(32, 32, false, a); },
         "%0 = ConvertF32U32 a => %0"},
        {"IToF signed 64 32", [&] { return ir.ConvertIToF(64, 32, true, a); },
         "%0 = ConvertF64S32 a => %0"},
        {"UConvert U8 to 32", [&] { return ir.UConvert(32, u8); }, "%0 = ConvertU32U8 u8 => %0"},
        {"UConvert U16 to 32", [&] { return ir.UConvert(32, u16); },
         "%0 = ConvertU32U16 u16 => %0"},
        {"UConvert U32 to 8", [&] { return ir.UConvert(8, a); }, "%0 = ConvertU8U32 a => %0"},
        {"UConvert U32 to 16", [&] { return ir.UConvert(16, a); }, "%0 = ConvertU16U32 a => %0"},
        {"UConvert U32 to 64", [&] { return ir.UConvert(64, a); }, "%0 = ConvertU64U32 a => %0"},
        {"SConvert U16 to 32", [&] { return ir.SConvert(32, u16); },
         "%0 = ConvertS32S16 u16 => %0"},
        {"SConvert U8 to 32", [&] { return ir.SConvert(32, u8); }, "%0 = ConvertS32S8 u8 => %0"},
        {"FPConvert F32 to 16", [&] { return ir.FPConvert(16, f); },
         "%0 = ConvertF16F32 f => %0"},
        {"FPConvert F64 to 32", [&] { return ir.FPConvert(32, d); },
         "%0 = ConvertF32F64 d => %0"},
        {"FPConvert F16 to 32", [&] { return ir.FPConvert(32, h); },
         "%0 = ConvertF32F16 h => %0"},
        {"FPConvert F32 to 64", [&] { return ir.FPConvert(64, f); },
         "%0 = ConvertF64F32 f => %0"},
    };
    KS_EXPECT_EMISSIONS(cases);
}

// Listings print opcodes and operands but no result types, so the types get a test of their own.
// The emission macro is not used, and all five calls append to the fixture's first emission block;
// that is harmless because nothing is listed here.
TEST_F(IrEmitterArithmetic, ResultsCarryTheirWidth) {
    EXPECT_EQ(ir.IAdd(a64, b64).Type(), Type::U64);
    EXPECT_EQ(ir.FPFma(f, g, k).Type(), Type::F32);
    // The result is narrower than its operand: U8 from a U32 input. The type has to follow the
    // requested size and not the source.
    EXPECT_EQ(ir.UConvert(8, a).Type(), Type::U8);
    EXPECT_EQ(ir.FPConvert(16, f).Type(), Type::F16);
    EXPECT_EQ(ir.ConvertUToF(64, 32, a).Type(), Type::F64);
}

// GoogleTest runs suites whose names end in DeathTest before the others, and all tests of one
// suite must use the same fixture class, hence a second class with the same base.
class IrEmitterArithmeticDeathTest : public EmitterTest {};

// Two kinds of stop are covered: operands whose types disagree, and operands that agree but have
// no opcode for that width. FPSub on d and e is of the second kind, since FPAdd accepts the same
// pair.
TEST_F(IrEmitterArithmeticDeathTest, BrokenContractsStop) {
    // Mismatch messages name the types in argument order, so FPOrdered(d, f) reports F64 before
    // F32, and three-operand methods report all three. The patterns with functionName leave the
    // line number and the exact spelling of the function open. The one for ConvertFToI names
    // ConvertFToU, which shows that the stop happens in the method it forwards to. For the size
    // conversions each source and destination pair must be listed: U32 converts to 8 bits, but U16
    // to 8 stops, and F16 reaches 32 bits but not 64.
    const StopCase cases[] = {
        {"FPAdd F32 and F64", [&] { ir.FPAdd(f, d); }, "Mismatching types F32 and F64"},
        {"FPFma mixed", [&] { ir.FPFma(f, f, d); }, "Mismatching types F32, F32, and F64"},
        {"FPClamp mixed", [&] { ir.FPClamp(d, f, f); }, "Mismatching types F64, F32, and F32"},
        {"FPSub F64", [&] { ir.FPSub(d, e); },
         "Invalid type = 8192, functionName = .*FPSub.*, line = [0-9]+"},
        {"FPLessThan mixed", [&] { ir.FPLessThan(f, d); }, "Mismatching types F32 and F64"},
        {"FPOrdered mixed", [&] { ir.FPOrdered(d, f); }, "Mismatching types F64 and F32"},
        {"IAdd U32 and U64", [&] { ir.IAdd(a, a64); }, "Mismatching types U32 and U64"},
        {"ILessThan U64 and U32", [&] { ir.ILessThan(a64, a, true); },
         "Mismatching types U64 and U32"},
        {"BitFieldInsert mixed", [&] { ir.BitFieldInsert(a, a64, b, c); },
         "Mismatching types U32 and U64"},
        {"FToS to 64 bits", [&] { ir.ConvertFToS(64, f); }, "Invalid destination bitsize 64"},
        {"FToU to 16 bits", [&] { ir.ConvertFToU(16, f); }, "Invalid destination bitsize 16"},
        {"FToI unsigned F64", [&] { ir.ConvertFToI(32, false, d); },
         "Invalid type = 8192, functionName = .*ConvertFToU"},
        {"SToF 32 16", [&] { ir.ConvertSToF(32, 16, u16); },
         "Invalid bit size combination dst=32 src=16"},
        {"UToF 64 64", [&] { ir.ConvertUToF(64, 64, a64); },
         "Invalid bit size combination dst=64 src=64"},
        {"UConvert U16 to 8", [&] { ir.UConvert(8, u16); }, "Conversion from U16 to 8 bits"},
        {"UConvert to 12", [&] { ir.UConvert(12, a); }, "Conversion from U32 to 12 bits"},
        {"UConvert U64 to 32", [&] { ir.UConvert(32, a64); }, "Conversion from U64 to 32 bits"},
        {"SConvert U32 to 64", [&] { ir.SConvert(64, a); },
         "Signed Conversion from U32 to 64 bits"},
        {"FPConvert F64 to 16", [&] { ir.FPConvert(16, d); }, "Conversion from F64 to 16 bits"},
        {"FPConvert F16 to 64", [&] { ir.FPConvert(64, h); }, "Conversion from F16 to 64 bits"},
    };
    // No fresh block is made between cases. Whatever a call emits before it stops is lost with the
    // child process, so the parent's block does not change.
    KS_EXPECT_STOPS(cases);
}

} // namespace
} // namespace Shader::IR::Testing
