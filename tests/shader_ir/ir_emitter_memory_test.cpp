// The emitter's memory operations: shared memory and its atomics, constant
// reads, buffers and the append/consume counters; opcode choice by bit size,
// data type, signedness and dword count, and the flags words.

#include "emitter_fixture.h"

namespace Shader::IR::Testing {
namespace {

// Compares what the IR emitter produces for each memory call with an expected line of text. A test
// fills a table of rows, each with a label, a lambda that calls one emitter method on the
// fixture's ready-made operands, and the expected text, then hands the table to a fixture macro.
// KS_EXPECT_EMISSIONS takes the rows that emit instructions, KS_EXPECT_STOPS those whose call must
// end with a given message. Info() supplies the buffer flags for the rows which show that flags
// reach the instruction; rows that pass {} expect no braces after the opcode.
class IrEmitterMemory : public EmitterTest {
protected:
    // idxen, offen, imm_offset 0x10, glc: raw 0x8043.
    static BufferInstInfo Info() {
        // Value-initialised so that the fields not set below stay zero. The four values have one
        // set bit each, and they account for the four set bits of 0x8043; changing one of them
        // changes the braces expected by the rows that pass Info().
        BufferInstInfo info{};
        info.idxen = 1;
        info.offen = 1;
        info.imm_offset = 0x10;
        info.glc = 1;
        return info;
    }
};

// Loads and writes take their width from the bit-size argument, atomics from the type of the data:
// the same SharedAtomicIAdd gives the 32-bit opcode for b and the 64-bit one for a64. Inc and Dec
// have no data operand to look at, so a template argument selects U64 and leaving it out gives the
// 32-bit form. For IMin and IMax the signed flag picks the S or U opcode, while a 16-bit load with
// the flag set still emits LoadSharedU16.
TEST_F(IrEmitterMemory, SharedMemory) {
    // The text after the arrow is the value the lambda returned, which is why the writes return an
    // empty Value and expect void. WriteShared takes the data before the address, but the
    // instruction holds the address first: the call with (64, a64, a) must read "a, a64". A true
    // GDS argument shows up as the flags word {0x1}, and a zero flags word is not printed.
    const EmitCase cases[] = {
        {"load 32 bits from GDS", [&] { return ir.LoadShared(32, false, a, true); },
         "%0 = LoadSharedU32{0x1} a => %0"},
        {"load 16 bits, signedness ignored", [&] { return ir.LoadShared(16, true, a); },
         "%0 = LoadSharedU16 a => %0"},
        {"load 64 bits", [&] { return ir.LoadShared(64, false, a); },
         "%0 = LoadSharedU64 a => %0"},
        {"write 64 bits: address first", [&] { ir.WriteShared(64, a64, a); return Value{}; },
         "WriteSharedU64 a, a64 => void"},
        {"write 16 bits to GDS", [&] { ir.WriteShared(16, u16, a, true); return Value{}; },
         "WriteSharedU16{0x1} a, u16 => void"},
        {"write 32 bits", [&] { ir.WriteShared(32, b, a); return Value{}; },
         "WriteSharedU32 a, b => void"},
        {"IAdd U32", [&] { return ir.SharedAtomicIAdd(a, b, false); },
         "%0 = SharedAtomicIAdd32 a, b => %0"},
        {"IAdd U64 GDS", [&] { return ir.SharedAtomicIAdd(a, a64, true); },
         "%0 = SharedAtomicIAdd64{0x1} a, a64 => %0"},
        {"ISub U64", [&] { return ir.SharedAtomicISub(a, a64, false); },
         "%0 = SharedAtomicISub64 a, a64 => %0"},
        {"IMin U64 unsigned", [&] { return ir.SharedAtomicIMin(a, a64, false, false); },
         "%0 = SharedAtomicUMin64 a, a64 => %0"},
        {"IMin U32 signed", [&] { return ir.SharedAtomicIMin(a, b, true, false); },
         "%0 = SharedAtomicSMin32 a, b => %0"},
        {"IMax U64 signed", [&] { return ir.SharedAtomicIMax(a, a64, true, false); },
         "%0 = SharedAtomicSMax64 a, a64 => %0"},
        {"IMax U32 unsigned", [&] { return ir.SharedAtomicIMax(a, b, false, false); },
         "%0 = SharedAtomicUMax32 a, b => %0"},
        {"And", [&] { return ir.SharedAtomicAnd(a, b, false); },
         "%0 = SharedAtomicAnd32 a, b => %0"},
        {"Or U64", [&] { return ir.SharedAtomicOr(a, a64, false); },
         "%0 = SharedAtomicOr64 a, a64 => %0"},
        {"Xor", [&] { return ir.SharedAtomicXor(a, b, false); },
         "%0 = SharedAtomicXor32 a, b => %0"},
        {"CmpSwap by the data's type", [&] { return ir.SharedAtomicCmpSwap(a, a64, b64, false); },
         "%0 = SharedAtomicCmpSwap64 a, a64, b64 => %0"},
        {"Inc U32", [&] { return ir.SharedAtomicInc(a, false); },
         "%0 = SharedAtomicInc32 a => %0"},
        {"Inc U64", [&] { return ir.SharedAtomicInc<U64>(a, true); },
         "%0 = SharedAtomicInc64{0x1} a => %0"},
        {"Dec U32", [&] { return ir.SharedAtomicDec(a, false); },
         "%0 = SharedAtomicDec32 a => %0"},
        {"Dec U64", [&] { return ir.SharedAtomicDec<U64>(a, false); },
         "%0 = SharedAtomicDec64 a => %0"},
    };
    KS_EXPECT_EMISSIONS(cases);
}

// The dword count becomes the opcode's suffix: 1 gives the plain LoadBufferU32, 2 to 4 give x2 to
// x4. IAdd, IMin and IMax choose between 32 and 64 bits by the type of the data, whereas ISub
// emits its 32-bit opcode for a64 too. Inc and Dec carry a handle and an address but no data.
TEST_F(IrEmitterMemory, ConstantsAndBuffers) {
    // Unlike WriteShared, the buffer stores keep the order of the call: handle, address, data. The
    // last two rows expect two instructions, since DataAppend and DataConsume read EXEC themselves
    // and pass it as the second operand. The value they return must then be %1, the counter's
    // result, and not %0, the mask.
    const EmitCase cases[] = {
        {"ReadConst", [&] { return ir.ReadConst(v2, a); }, "%0 = ReadConst v2, a => %0"},
        {"ReadConstBuffer", [&] { return ir.ReadConstBuffer(v4, a, Info()); },
         "%0 = ReadConstBuffer{0x8043} v4, a => %0"},
        {"LoadBufferU8", [&] { return ir.LoadBufferU8(v4, v3, Info()); },
         "%0 = LoadBufferU8{0x8043} v4, v3 => %0"},
        {"LoadBufferU16", [&] { return ir.LoadBufferU16(v4, v3, {}); },
         "%0 = LoadBufferU16 v4, v3 => %0"},
        {"LoadBufferU32 x1", [&] { return ir.LoadBufferU32(1, v4, v3, {}); },
         "%0 = LoadBufferU32 v4, v3 => %0"},
        {"LoadBufferU32 x3", [&] { return ir.LoadBufferU32(3, v4, v3, Info()); },
         "%0 = LoadBufferU32x3{0x8043} v4, v3 => %0"},
        {"LoadBufferU32 x4", [&] { return ir.LoadBufferU32(4, v4, v3, {}); },
         "%0 = LoadBufferU32x4 v4, v3 => %0"},
        {"LoadBufferU64", [&] { return ir.LoadBufferU64(v4, v3, {}); },
         "%0 = LoadBufferU64 v4, v3 => %0"},
        {"LoadBufferF32 x2", [&] { return ir.LoadBufferF32(2, v4, v3, {}); },
         "%0 = LoadBufferF32x2 v4, v3 => %0"},
        {"LoadBufferFormat", [&] { return ir.LoadBufferFormat(v4, v3, Info()); },
         "%0 = LoadBufferFormatF32{0x8043} v4, v3 => %0"},
        {"StoreBufferU8", [&] { ir.StoreBufferU8(v4, v3, u8, {}); return Value{}; },
         "StoreBufferU8 v4, v3, u8 => void"},
        {"StoreBufferU16", [&] { ir.StoreBufferU16(v4, v3, u16, {}); return Value{}; },
         "StoreBufferU16 v4, v3, u16 => void"},
        {"StoreBufferU32 x2", [&] { ir.StoreBufferU32(2, v4, v3, v2, Info()); return Value{}; },
         "StoreBufferU32x2{0x8043} v4, v3, v2 => void"},
        {"StoreBufferU64", [&] { ir.StoreBufferU64(v4, v3, a64, {}); return Value{}; },
         "StoreBufferU64 v4, v3, a64 => void"},
        {"StoreBufferF32 x4", [&] { ir.StoreBufferF32(4, v4, v3, fv4, {}); return Value{}; },
         "StoreBufferF32x4 v4, v3, fv4 => void"},
        {"StoreBufferFormat", [&] { ir.StoreBufferFormat(v4, v3, fv4, {}); return Value{}; },
         "StoreBufferFormatF32 v4, v3, fv4 => void"},
        {"IAdd U64", [&] { return ir.BufferAtomicIAdd(v4, v3, a64, {}); },
         "%0 = BufferAtomicIAdd64 v4, v3, a64 => %0"},
        {"IAdd U32", [&] { return ir.BufferAtomicIAdd(v4, v3, a, Info()); },
         "%0 = BufferAtomicIAdd32{0x8043} v4, v3, a => %0"},
        {"ISub takes any data", [&] { return ir.BufferAtomicISub(v4, v3, a64, {}); },
         "%0 = BufferAtomicISub32 v4, v3, a64 => %0"},
        {"IMin U32 signed", [&] { return ir.BufferAtomicIMin(v4, v3, a, true, {}); },
         "%0 = BufferAtomicSMin32 v4, v3, a => %0"},
        {"IMin U64 unsigned", [&] { return ir.BufferAtomicIMin(v4, v3, a64, false, {}); },
         "%0 = BufferAtomicUMin64 v4, v3, a64 => %0"},
        {"IMax U32 unsigned", [&] { return ir.BufferAtomicIMax(v4, v3, a, false, {}); },
         "%0 = BufferAtomicUMax32 v4, v3, a => %0"},
        {"IMax U64 signed", [&] { return ir.BufferAtomicIMax(v4, v3, a64, true, {}); },
         "%0 = BufferAtomicSMax64 v4, v3, a64 => %0"},
        {"FMin", [&] { return ir.BufferAtomicFMin(v4, v3, f, {}); },
         "%0 = BufferAtomicFMin32 v4, v3, f => %0"},
        {"FMax", [&] { return ir.BufferAtomicFMax(v4, v3, f, {}); },
         "%0 = BufferAtomicFMax32 v4, v3, f => %0"},
        {"Inc: handle and address only", [&] { return ir.BufferAtomicInc(v4, v3, Info()); },
         "%0 = BufferAtomicInc32{0x8043} v4, v3 => %0"},
        {"Dec", [&] { return ir.BufferAtomicDec(v4, v3, {}); },
         "%0 = BufferAtomicDec32 v4, v3 => %0"},
        {"And", [&] { return ir.BufferAtomicAnd(v4, v3, a, {}); },
         "%0 = BufferAtomicAnd32 v4, v3, a => %0"},
        {"Or", [&] { return ir.BufferAtomicOr(v4, v3, a, {}); },
         "%0 = BufferAtomicOr32 v4, v3, a => %0"},
        {"Xor", [&] { return ir.BufferAtomicXor(v4, v3, a, {}); },
         "%0 = BufferAtomicXor32 v4, v3, a => %0"},
        {"Swap", [&] { return ir.BufferAtomicSwap(v4, v3, a, {}); },
         "%0 = BufferAtomicSwap32 v4, v3, a => %0"},
        {"CmpSwap", [&] { return ir.BufferAtomicCmpSwap(v4, v3, a, b, {}); },
         "%0 = BufferAtomicCmpSwap32 v4, v3, a, b => %0"},
        {"FCmpSwap", [&] { return ir.BufferAtomicFCmpSwap(v4, v3, f, g, {}); },
         "%0 = BufferAtomicFCmpSwap32 v4, v3, f, g => %0"},
        {"DataAppend reads EXEC first", [&] { return ir.DataAppend(a); },
         "%0 = GetExec; %1 = DataAppend a, %0 => %1"},
        {"DataConsume reads EXEC first", [&] { return ir.DataConsume(a); },
         "%0 = GetExec; %1 = DataConsume a, %0 => %1"},
    };
    KS_EXPECT_EMISSIONS(cases);
}

// Adds nothing to the fixture; it exists for its name. GoogleTest runs suites whose names end in
// DeathTest before the others, and TEST_F needs a class of that name.
class IrEmitterMemoryDeathTest : public IrEmitterMemory {};

// Each row breaks one precondition of the emitter and must stop with a message that names the
// offending value. The dword counts 0 and 5 lie just outside the accepted 1 to 4, so both ends of
// the range are held.
TEST_F(IrEmitterMemoryDeathTest, BrokenContractsStop) {
    // The expected messages are patterns, so the dot in "U32.U64" stands for the bar between the
    // two type names. The numbers after "Invalid type =" are type bits in decimal: 4096 is 0x1000,
    // the F32 bit, and 16384 is 0x4000, the U32x2 bit. Renumbering the types would change both
    // rows.
    const StopCase cases[] = {
        {"load of 8 bits", [&] { ir.LoadShared(8, false, a); }, "Invalid bit size 8"},
        {"write of 128 bits", [&] { ir.WriteShared(128, a, a); }, "Invalid bit size 128"},
        {"shared add of F32", [&] { ir.SharedAtomicIAdd(a, F32{f}, false); },
         "Incompatible types U32.U64 and F32"},
        {"load of 0 dwords", [&] { ir.LoadBufferU32(0, v4, v3, {}); },
         "Invalid number of dwords 0"},
        {"load of 5 dwords", [&] { ir.LoadBufferF32(5, v4, v3, {}); },
         "Invalid number of dwords 5"},
        {"store of 5 dwords", [&] { ir.StoreBufferU32(5, v4, v3, v4, {}); },
         "Invalid number of dwords 5"},
        {"buffer add of F32",
         [&] { ir.BufferAtomicIAdd(v4, v3, f, {}); },
         "Invalid type = 4096, functionName = .*BufferAtomicIAdd.*, line = [0-9]+"},
        {"buffer min of a vector", [&] { ir.BufferAtomicIMin(v4, v3, v2, true, {}); },
         "Invalid type = 16384, functionName = .*BufferAtomicIMin"},
    };
    KS_EXPECT_STOPS(cases);
}

} // namespace
} // namespace Shader::IR::Testing
