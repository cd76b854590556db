// The emitter's core: where instructions land, immediates, selection and bit
// casts, control, registers, branch conditions, attributes, lanes, debug
// prints, and the stops every operation shares.

#include "emitter_fixture.h"

namespace Shader::IR::Testing {
namespace {

// Exercises the emitter's basic operations and checks the instructions they leave in a block,
// mostly through tables of lambdas and expected listings. Small tests first settle where
// instructions land and that immediates add none, since the tables rely on both. In a listing an
// instruction's number is its position, so one without a result still uses up a number although
// none is printed for it. A lambda for such an instruction returns an empty `Value`, shown as `=>
// void`. Calls that must stop are gathered in a death test at the end.
class IrEmitterCore : public EmitterTest {};

TEST_F(IrEmitterCore, AppendsInEmissionOrderFromAnEmptyBlock) {
    ir.IAdd(a, b);
    ir.ISub(a, b);
    // The bool becomes the flags word, hence `{0x1}`; the table below shows that false prints no
    // braces.
    ir.Barrier(true);
    EXPECT_EQ(Listing(), "%0 = IAdd32 a, b; %1 = ISub32 a, b; Barrier{0x1}");
}

// New instructions go directly in front of the insertion point, which stays on the same
// instruction. Two insertions therefore come out in call order: IAdd, then IMul, then Epilogue. If
// the point moved back to each new instruction, IMul would land ahead of the sum it reads.
TEST_F(IrEmitterCore, InsertsBeforeItsPositionWhichNeverMoves) {
    // Has to come first, so that `begin()` below refers to a real instruction and not to the end
    // of an empty block.
    ir.Epilogue();
    // A second emitter on the same block, with its own position; `ir` goes on appending at the
    // end.
    IREmitter before{*block, block->begin()};
    // The typed wrapper checks the type at run time and stops on a mismatch, as the last row of
    // the death test shows.
    const U32 sum = U32{before.IAdd(a, b)};
    before.IMul(sum, c);
    EXPECT_EQ(Listing(), "%0 = IAdd32 a, b; %1 = IMul32 %0, c; Epilogue");
    // The listing alone could not show this: it confirms that the stored iterator itself still
    // refers to the Epilogue.
    EXPECT_EQ(before.insertion_point->GetOpcode(), Opcode::Epilogue);
}

TEST_F(IrEmitterCore, ImmediatesCreateNothing) {
    // The signed and unsigned forms share the bits 0xFFFFFFFF and must compare equal, so
    // signedness is not part of an immediate.
    EXPECT_EQ(ir.Imm32(-1), ir.Imm32(4294967295u));
    EXPECT_EQ(ir.Imm32(1.5f).Type(), Type::F32);
    // The braces fix the argument type and with it the overload. Both sides have all 64 bits set.
    EXPECT_EQ(ir.Imm64(s64{-1}), ir.Imm64(~u64{0}));
    EXPECT_EQ(ir.Imm64(2.0).Type(), Type::F64);
    EXPECT_EQ(ir.Imm1(true).U1(), true);
    EXPECT_EQ(ir.Imm8(7).U8(), 7u);
    EXPECT_EQ(ir.Imm16(9).U16(), 9u);
    // Still empty after all the calls above: immediates are plain values, which is why they print
    // inline in listings and never take a number.
    EXPECT_TRUE(block->empty());
}

// Registers hold U32, so reading one as F32 adds a cast after the read and writing an F32 adds a
// cast before the write. A U1 has no 32-bit pattern to reinterpret, so casting it to U32 becomes a
// select between 1 and 0. SGPR103 and VGPR255 are the last registers accepted; the death test
// tries 104 and 256.
TEST_F(IrEmitterCore, Operations) {
    const EmitCase cases[] = {
        {"Select U32 immediates", [&] { return ir.Select(p, ir.Imm32(1u), ir.Imm32(2u)); },
         "%0 = SelectU32 p, 1:U32, 2:U32 => %0"},
        {"Select U1", [&] { return ir.Select(p, p, ir.Imm1(false)); },
         "%0 = SelectU1 p, p, false:U1 => %0"},
        {"Select U64", [&] { return ir.Select(p, a64, b64); }, "%0 = SelectU64 p, a64, b64 => %0"},
        {"Select F32", [&] { return ir.Select(p, f, g); }, "%0 = SelectF32 p, f, g => %0"},
        {"BitCast U1 to U32", [&] { return ir.BitCast<U32>(p); },
         "%0 = SelectU32 p, 1:U32, 0:U32 => %0"},
        {"BitCast F32 to U32", [&] { return ir.BitCast<U32>(f); }, "%0 = BitCastU32F32 f => %0"},
        {"BitCast U32 to F32", [&] { return ir.BitCast<F32>(a); }, "%0 = BitCastF32U32 a => %0"},
        {"BitCast F16 to U16", [&] { return ir.BitCast<U16>(h); }, "%0 = BitCastU16F16 h => %0"},
        {"BitCast U16 to F16", [&] { return ir.BitCast<F16>(u16); },
         "%0 = BitCastF16U16 u16 => %0"},
        {"ConditionRef", [&] { return ir.ConditionRef(p); }, "%0 = ConditionRef p => %0"},
        {"Discard", [&] { ir.Discard(); return Value{}; }, "Discard => void"},
        {"Discard if", [&] { ir.Discard(p); return Value{}; }, "DiscardCond p => void"},
        {"Barrier false", [&] { ir.Barrier(false); return Value{}; }, "Barrier => void"},
        {"Barriers and output",
         [&] {
             // None of these calls takes an operand or yields a value, so the listing shows bare
             // opcodes in call order.
             ir.SubgroupBarrier();
             ir.WorkgroupMemoryBarrier();
             ir.DeviceMemoryBarrier();
             ir.EmitVertex();
             ir.EmitPrimitive();
             ir.Prologue();
             return Value{};
         },
         "SubgroupBarrier; WorkgroupMemoryBarrier; DeviceMemoryBarrier; EmitVertex; "
         "EmitPrimitive; Prologue => void"},
        {"GetUserData 103", [&] { return ir.GetUserData(ScalarReg{103}); },
         "%0 = GetUserData SGPR103 => %0"},
        {"GetScalarReg U32 103", [&] { return ir.GetScalarReg(ScalarReg{103}); },
         "%0 = GetScalarRegister SGPR103 => %0"},
        {"GetScalarReg F32", [&] { return ir.GetScalarReg<F32>(ScalarReg{4}); },
         "%0 = GetScalarRegister SGPR4; %1 = BitCastF32U32 %0 => %1"},
        {"GetVectorReg U32 255", [&] { return ir.GetVectorReg(VectorReg{255}); },
         "%0 = GetVectorRegister VGPR255 => %0"},
        {"GetVectorReg F32", [&] { return ir.GetVectorReg<F32>(VectorReg{1}); },
         "%0 = GetVectorRegister VGPR1; %1 = BitCastF32U32 %0 => %1"},
        {"SetVectorReg F32 casts first",
         [&] { ir.SetVectorReg(VectorReg{2}, f); return Value{}; },
         "%0 = BitCastU32F32 f; SetVectorRegister VGPR2, %0 => void"},
        {"SetVectorReg U32", [&] { ir.SetVectorReg(VectorReg{2}, a); return Value{}; },
         "SetVectorRegister VGPR2, a => void"},
        {"SetScalarReg F32 casts first",
         [&] { ir.SetScalarReg(ScalarReg{103}, f); return Value{}; },
         "%0 = BitCastU32F32 f; SetScalarRegister SGPR103, %0 => void"},
        {"SetScalarReg U32", [&] { ir.SetScalarReg(ScalarReg{0}, a); return Value{}; },
         "SetScalarRegister SGPR0, a => void"},
        {"Virtual registers",
         [&] {
             // The type is part of the register operand, printed as `REG3_U64`. The write occupies
             // position 0, which makes the read %1.
             ir.SetVirtualReg(VirtualReg{3, Type::U64}, a64);
             return ir.GetVirtualReg(VirtualReg{3, Type::U64});
         },
         "SetVirtualRegister REG3_U64, a64; %1 = GetVirtualRegister REG3_U64 => %1"},
        {"Goto variables",
         [&] {
             // The variable's number is turned into a U32 immediate, so it prints as `2:U32` and
             // not as a register.
             ir.SetGotoVariable(2, p);
             return ir.GetGotoVariable(2);
         },
         "SetGotoVariable 2:U32, p; %1 = GetGotoVariable 2:U32 => %1"},
        {"Machine state",
         [&] {
             // The inner read is emitted before the write that uses it. Each pair takes two
             // numbers, the write's being unprinted, so the reads are %0, %2, %4, %6 and %8 and
             // the final call is %10.
             ir.SetScc(ir.GetScc());
             ir.SetExec(ir.GetExec());
             ir.SetVccLo(ir.GetVccLo());
             ir.SetVccHi(ir.GetVccHi());
             ir.SetM0(ir.GetM0());
             return ir.GetPcLo(a);
         },
         "%0 = GetScc; SetScc %0; %2 = GetExec; SetExec %2; %4 = GetVccLo; SetVccLo %4; "
         "%6 = GetVccHi; SetVccHi %6; %8 = GetM0; SetM0 %8; %10 = GetPcLo a => %10"},
        {"Attributes",
         [&] {
             ir.SetAttribute(Attribute::Param0, f, 3);
             // No component is passed, yet the listing has `0:U32`: the emitter adds a zero
             // operand.
             ir.GetAttributeU1(Attribute::IsFrontFace);
             ir.GetAttributeU32(Attribute::VertexId, 0);
             return ir.GetAttribute(Attribute::Position0, 2, 1);
         },
         "SetAttribute Param0, f, 3:U32; %1 = GetAttributeU1 IsFrontFace, 0:U32; "
         "%2 = GetAttributeU32 VertexId, 0:U32; %3 = GetAttribute Position0, 2:U32, 1:U32 => %3"},
        {"Tessellation attributes",
         [&] {
             ir.SetTcsGenericAttribute(f, b, c);
             ir.ReadTcsGenericOuputAttribute(a, b, c);
             return ir.GetTessGenericAttribute(a, b, c);
         },
         "SetTcsGenericAttribute f, b, c; %1 = ReadTcsGenericOuputAttribute a, b, c; "
         "%2 = GetTessGenericAttribute a, b, c => %2"},
        {"Patches",
         [&] {
             ir.SetPatch(Patch::TessellationLodLeft, f);
             return ir.GetPatch(Patch::TessellationLodInteriorU);
         },
         "SetPatch TessellationLodLeft, f; %1 = GetPatch TessellationLodInteriorU => %1"},
        {"Lanes",
         [&] {
             // Results that nobody uses are still emitted and numbered; the emitter itself drops
             // nothing.
             ir.LaneId();
             ir.WarpId();
             ir.QuadBroadcast(a, b);
             ir.Shuffle(a, b);
             ir.ShuffleXor(a, b);
             ir.ReadFirstLane(a);
             ir.ReadLane(a, b);
             return ir.WriteLane(a, b, c);
         },
         "%0 = LaneId; %1 = WarpId; %2 = QuadBroadcast a, b; %3 = Shuffle a, b; "
         "%4 = ShuffleXor a, b; %5 = ReadFirstLane a; %6 = ReadLane a, b; "
         "%7 = WriteLane a, b, c => %7"},
        {"Ballots",
         [&] {
             // Kept in a variable because two later calls read it; both must refer to %0 rather
             // than trigger a second Ballot.
             const U64 mask = ir.Ballot(p);
             ir.BallotFindLsb(mask);
             ir.GroupAny(p);
             return ir.InverseBallot(mask);
         },
         "%0 = Ballot p; %1 = BallotFindLsb %0; %2 = GroupAny p; %3 = InverseBallot %0 => %3"},
        {"Memtime", [&] { return ir.Memtime(); }, "%0 = Memtime => %0"},
    };
    KS_EXPECT_EMISSIONS(cases);
}

// False and True fold to immediates and emit nothing. Each "zero" condition is its counterpart
// plus a LogicalNot. Scc and Exec are read as a single U1, but Vcc is read as two 32-bit halves,
// joined into a U64 and passed through InverseBallot, which yields the current lane's bit. Vccnz
// thus takes five instructions, %0 to %4, and Vccz a sixth.
TEST_F(IrEmitterCore, BranchConditions) {
    const EmitCase cases[] = {
        {"False", [&] { return ir.Condition(Condition::False); }, "=> false:U1"},
        {"True", [&] { return ir.Condition(Condition::True); }, "=> true:U1"},
        {"Scc0", [&] { return ir.Condition(Condition::Scc0); },
         "%0 = GetScc; %1 = LogicalNot %0 => %1"},
        {"Scc1", [&] { return ir.Condition(Condition::Scc1); }, "%0 = GetScc => %0"},
        {"Vccz", [&] { return ir.Condition(Condition::Vccz); },
         "%0 = GetVccLo; %1 = GetVccHi; %2 = CompositeConstructU32x2 %0, %1; "
         "%3 = PackUint2x32 %2; %4 = InverseBallot %3; %5 = LogicalNot %4 => %5"},
        {"Vccnz", [&] { return ir.Condition(Condition::Vccnz); },
         "%0 = GetVccLo; %1 = GetVccHi; %2 = CompositeConstructU32x2 %0, %1; "
         "%3 = PackUint2x32 %2; %4 = InverseBallot %3 => %4"},
        {"Execz", [&] { return ir.Condition(Condition::Execz); },
         "%0 = GetExec; %1 = LogicalNot %0 => %1"},
        {"Execnz", [&] { return ir.Condition(Condition::Execnz); }, "%0 = GetExec => %0"},
    };
    KS_EXPECT_EMISSIONS(cases);
}

// The print instruction has four argument slots, and the flags word holds how many are in use.
// Unused slots are filled with Void instructions emitted ahead of the print: one argument gives
// three of them and flags 0x1, four give none and 0x4. With no arguments the count is zero, so no
// braces are printed.
TEST_F(IrEmitterCore, DebugPrintFillsItsFourSlots) {
    const Value one[] = {a};
    // Mixes U32 and F32 values; the arguments go in as they are, with no cast added.
    const Value four[] = {a, b, c, f};
    const EmitCase cases[] = {
        {"one argument", [&] { ir.DebugPrint("x={}", one); return Value{}; },
         "%0 = Void; %1 = Void; %2 = Void; DebugPrint{0x1} \"x={}\", a, %0, %1, %2 => void"},
        {"four arguments", [&] { ir.DebugPrint("{}{}{}{}", four); return Value{}; },
         "DebugPrint{0x4} \"{}{}{}{}\", a, b, c, f => void"},
        {"none", [&] { ir.DebugPrint("-", {}); return Value{}; },
         "%0 = Void; %1 = Void; %2 = Void; %3 = Void; DebugPrint \"-\", %0, %1, %2, %3 => void"},
    };
    KS_EXPECT_EMISSIONS(cases);
}

// Named and kept separate for the same GoogleTest ordering of DeathTest suites.
class IrEmitterCoreDeathTest : public EmitterTest {};

// Register limits are tried one past the end, on reads and writes and through both the U32 and F32
// forms. The two selects with equal types pass the mismatch check and stop because Select has no
// opcode for U16 or for vectors. Condition 8 needs a cast, as it matches none of the conditions
// tested above.
TEST_F(IrEmitterCoreDeathTest, BrokenContractsStop) {
    // One more than the four argument slots of a debug print.
    const Value five[] = {a, b, c, f, g};
    // The texts are patterns, and the `.` after `Unreachable code!` stands for the one character
    // that separates the heading from the message.
    const StopCase cases[] = {
        {"Select of U32 and F32", [&] { ir.Select(p, a, f); },
         "Unreachable code!.Mismatching types U32 and F32"},
        {"Select of U16", [&] { ir.Select(p, u16, u16); }, "Unreachable code!.Invalid type U16"},
        {"Select of a vector", [&] { ir.Select(p, v2, v2); }, "Invalid type U32x2"},
        {"scalar register 104", [&] { ir.GetScalarReg(ScalarReg{104}); }, "Assertion Failed!"},
        {"user data 104", [&] { ir.GetUserData(ScalarReg{104}); }, "Assertion Failed!"},
        {"set scalar register 104", [&] { ir.SetScalarReg(ScalarReg{104}, a); },
         "Assertion Failed!"},
        {"vector register 256", [&] { ir.GetVectorReg<F32>(VectorReg{256}); }, "Assertion Failed!"},
        {"set vector register 256", [&] { ir.SetVectorReg(VectorReg{256}, f); },
         "Assertion Failed!"},
        {"condition 8", [&] { ir.Condition(static_cast<Condition>(8)); }, "Unreachable code!"},
        {"five format arguments", [&] { ir.DebugPrint("{}", five); },
         "DebugPrint only supports up to 4 format args"},
        {"typed result of the wrong type", [&] { (void)U32{ir.GetScalarReg<F32>(ScalarReg{0})}; },
         "Incompatible types U32 and F32"},
    };
    KS_EXPECT_STOPS(cases);
}

} // namespace
} // namespace Shader::IR::Testing
