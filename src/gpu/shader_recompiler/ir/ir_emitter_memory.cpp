// The emitter's memory operations: shared memory and its atomics, constant
// reads, buffer loads, stores and atomics, append and consume counters.

#include "gpu/shader_recompiler/ir/ir_emitter.h"

#include "gpu/shim/assert.h"

namespace Shader::IR {

namespace {

using Location = std::source_location;

/// The opcode of a 1- to 4-dword buffer access.
Opcode ByDwordCount(int num_dwords, Opcode x1, Opcode x2, Opcode x3, Opcode x4) {
    // The switch is the one place where a dword count is checked; callers pass the four opcodes of
    // one family from narrowest to widest. A count of 3 picks x3, for example LoadBufferU32x3.
    switch (num_dwords) {
    case 1:
        return x1;
    case 2:
        return x2;
    case 3:
        return x3;
    case 4:
        return x4;
    default:
        // Zero lands here as well as 5 and above, so a caller has to skip an empty access itself.
        UNREACHABLE_MSG("Invalid number of dwords {}", num_dwords);
    }
}

/// The 32- or 64-bit opcode by the exact type of an atomic's data.
Opcode ByDataType(Type type, Opcode op32, Opcode op64, Location location) {
    // The match is on the exact type, not on the width: F32 data is 32 bits wide but still reaches
    // ThrowInvalidType, so float bits need a bit cast to U32 first.
    switch (type) {
    case Type::U32:
        return op32;
    case Type::U64:
        return op64;
    default:
        // The location was taken in the calling emitter method, so the error points there and not
        // at this shared helper.
        ThrowInvalidType(type, location);
    }
}

} // namespace

// The result's type follows bit_size, so a 16-bit load comes back as a U16 that is not extended.
// The sign flag is ignored; a caller that widens the result must choose sign or zero extension
// itself.
Value IREmitter::LoadShared(int bit_size, bool /*is_signed*/, const U32& address, bool is_gds) {
    switch (bit_size) {
    case 16:
        // is_gds travels in the instruction's flags and not as an argument, which leaves the
        // address as argument 0 whichever memory is meant.
        return Inst<U16>(Opcode::LoadSharedU16, Flags<bool>{is_gds}, address);
    case 32:
        return Inst<U32>(Opcode::LoadSharedU32, Flags<bool>{is_gds}, address);
    case 64:
        return Inst<U64>(Opcode::LoadSharedU64, Flags<bool>{is_gds}, address);
    default:
        UNREACHABLE_MSG("Invalid bit size {}", bit_size);
    }
}

// bit_size alone picks the opcode. The type of value is not compared with it in this method, so
// the caller must pass data of the matching width.
void IREmitter::WriteShared(int bit_size, const Value& value, const U32& address, bool is_gds) {
    switch (bit_size) {
    case 16:
        // The method takes value before address, but the instruction takes the address first, as
        // the shared atomics do. Keep this order in all three cases, since arguments are read by
        // position.
        Inst(Opcode::WriteSharedU16, Flags<bool>{is_gds}, address, value);
        break;
    case 32:
        Inst(Opcode::WriteSharedU32, Flags<bool>{is_gds}, address, value);
        break;
    case 64:
        Inst(Opcode::WriteSharedU64, Flags<bool>{is_gds}, address, value);
        break;
    default:
        UNREACHABLE_MSG("Invalid bit size {}", bit_size);
    }
}

// Atomics of one operation at the data's width.
#define KS_SHARED_ATOMIC(name)                                                                     \
    U32U64 IREmitter::SharedAtomic##name(const U32& address, const U32U64& data, bool is_gds) {   \
        const Opcode op = ByDataType(data.Type(), Opcode::SharedAtomic##name##32,                  \
                                     Opcode::SharedAtomic##name##64, Location::current());         \
        return Inst<U32U64>(op, Flags<bool>{is_gds}, address, data);                               \
    }
// Each use expands to a whole method, and the pasted name must also exist as an opcode with the
// suffixes 32 and 64: IAdd needs SharedAtomicIAdd32 and SharedAtomicIAdd64. These operations take
// no sign flag because two's complement addition, subtraction and bitwise logic give the same bits
// for signed and unsigned data.
KS_SHARED_ATOMIC(IAdd)
KS_SHARED_ATOMIC(ISub)
KS_SHARED_ATOMIC(And)
KS_SHARED_ATOMIC(Or)
KS_SHARED_ATOMIC(Xor)
#undef KS_SHARED_ATOMIC

U32U64 IREmitter::SharedAtomicIMin(const U32& address, const U32U64& data, bool is_signed,
                                   bool is_gds) {
    // U32 and U64 carry no sign, so the flag has to select the opcode. Between 0xFFFFFFFF and 1,
    // the signed minimum is 0xFFFFFFFF, read as -1, while the unsigned minimum is 1.
    const Opcode op = is_signed ? ByDataType(data.Type(), Opcode::SharedAtomicSMin32,
                                             Opcode::SharedAtomicSMin64, Location::current())
                                : ByDataType(data.Type(), Opcode::SharedAtomicUMin32,
                                             Opcode::SharedAtomicUMin64, Location::current());
    return Inst<U32U64>(op, Flags<bool>{is_gds}, address, data);
}

U32U64 IREmitter::SharedAtomicIMax(const U32& address, const U32U64& data, bool is_signed,
                                   bool is_gds) {
    // The order matters here as for the minimum, with the opposite outcome: of 0xFFFFFFFF and 1,
    // the signed maximum is 1 and the unsigned one 0xFFFFFFFF.
    const Opcode op = is_signed ? ByDataType(data.Type(), Opcode::SharedAtomicSMax32,
                                             Opcode::SharedAtomicSMax64, Location::current())
                                : ByDataType(data.Type(), Opcode::SharedAtomicUMax32,
                                             Opcode::SharedAtomicUMax64, Location::current());
    return Inst<U32U64>(op, Flags<bool>{is_gds}, address, data);
}

U32U64 IREmitter::SharedAtomicCmpSwap(const U32& address, const U32U64& data, const U32U64& cmp,
                                      bool is_gds) {
    // The width comes from data alone. cmp is not looked at, so both must have the same type.
    const Opcode op = ByDataType(data.Type(), Opcode::SharedAtomicCmpSwap32,
                                 Opcode::SharedAtomicCmpSwap64, Location::current());
    // The new value goes in front of the value compared against. Both have the same type, so
    // swapping them would not show up as a type mismatch.
    return Inst<U32U64>(op, Flags<bool>{is_gds}, address, data, cmp);
}

// An increment has no data operand whose type could tell the width, so the template argument does,
// and each width is a specialisation with its own opcode.
template <>
U32 IREmitter::SharedAtomicInc<U32>(const U32& address, bool is_gds) {
    return Inst<U32>(Opcode::SharedAtomicInc32, Flags<bool>{is_gds}, address);
}

template <>
U64 IREmitter::SharedAtomicInc<U64>(const U32& address, bool is_gds) {
    return Inst<U64>(Opcode::SharedAtomicInc64, Flags<bool>{is_gds}, address);
}

// Decrements follow the same scheme as the increments: the caller names U32 or U64, and that fixes
// both the opcode and the result type.
template <>
U32 IREmitter::SharedAtomicDec<U32>(const U32& address, bool is_gds) {
    return Inst<U32>(Opcode::SharedAtomicDec32, Flags<bool>{is_gds}, address);
}

template <>
U64 IREmitter::SharedAtomicDec<U64>(const U32& address, bool is_gds) {
    return Inst<U64>(Opcode::SharedAtomicDec64, Flags<bool>{is_gds}, address);
}

// Unlike the buffer operations, this read takes no BufferInstInfo and sets no flags; base and
// offset are all the instruction holds.
U32 IREmitter::ReadConst(const Value& base, const U32& offset) {
    return Inst<U32>(Opcode::ReadConst, base, offset);
}

// The access details in info are stored in the instruction's flags, so handle and index stay
// arguments 0 and 1. The buffer loads and stores below keep the same layout.
U32 IREmitter::ReadConstBuffer(const Value& handle, const U32& index, BufferInstInfo info) {
    return Inst<U32>(Opcode::ReadConstBuffer, Flags<BufferInstInfo>{info}, handle, index);
}

// The byte is returned as a U8. Widening it, signed or unsigned, is a separate step for the
// caller.
U8 IREmitter::LoadBufferU8(const Value& handle, const Value& address, BufferInstInfo info) {
    return Inst<U8>(Opcode::LoadBufferU8, Flags<BufferInstInfo>{info}, handle, address);
}

U16 IREmitter::LoadBufferU16(const Value& handle, const Value& address, BufferInstInfo info) {
    return Inst<U16>(Opcode::LoadBufferU16, Flags<BufferInstInfo>{info}, handle, address);
}

// The return type is a plain Value because the opcode, and with it the result's shape, depends on
// num_dwords: 1 emits LoadBufferU32 and 4 emits LoadBufferU32x4.
Value IREmitter::LoadBufferU32(int num_dwords, const Value& handle, const Value& address,
                               BufferInstInfo info) {
    const Opcode op = ByDwordCount(num_dwords, Opcode::LoadBufferU32, Opcode::LoadBufferU32x2,
                                   Opcode::LoadBufferU32x3, Opcode::LoadBufferU32x4);
    return Inst(op, Flags<BufferInstInfo>{info}, handle, address);
}

U64 IREmitter::LoadBufferU64(const Value& handle, const Value& address, BufferInstInfo info) {
    return Inst<U64>(Opcode::LoadBufferU64, Flags<BufferInstInfo>{info}, handle, address);
}

// The counts work as in LoadBufferU32, but the float opcodes make the result usable as F32 without
// a bit cast.
Value IREmitter::LoadBufferF32(int num_dwords, const Value& handle, const Value& address,
                               BufferInstInfo info) {
    const Opcode op = ByDwordCount(num_dwords, Opcode::LoadBufferF32, Opcode::LoadBufferF32x2,
                                   Opcode::LoadBufferF32x3, Opcode::LoadBufferF32x4);
    return Inst(op, Flags<BufferInstInfo>{info}, handle, address);
}

// There is no component count to pass: one opcode serves every format load.
Value IREmitter::LoadBufferFormat(const Value& handle, const Value& address, BufferInstInfo info) {
    return Inst(Opcode::LoadBufferFormatF32, Flags<BufferInstInfo>{info}, handle, address);
}

// WordsWritten in append_slots.cpp gives this opcode 0 whole words, so a byte store to a counter's
// binding is taken as possibly writing the counter.
void IREmitter::StoreBufferU8(const Value& handle, const Value& address, const U8& data,
                              BufferInstInfo info) {
    Inst(Opcode::StoreBufferU8, Flags<BufferInstInfo>{info}, handle, address, data);
}

void IREmitter::StoreBufferU16(const Value& handle, const Value& address, const U16& data,
                               BufferInstInfo info) {
    Inst(Opcode::StoreBufferU16, Flags<BufferInstInfo>{info}, handle, address, data);
}

// num_dwords must agree with the shape of data, which is not checked here. The opcode chosen also
// tells WordsWritten in append_slots.cpp how far the store reaches: StoreBufferU32x3 counts as
// three words from its address on.
void IREmitter::StoreBufferU32(int num_dwords, const Value& handle, const Value& address,
                               const Value& data, BufferInstInfo info) {
    const Opcode op = ByDwordCount(num_dwords, Opcode::StoreBufferU32, Opcode::StoreBufferU32x2,
                                   Opcode::StoreBufferU32x3, Opcode::StoreBufferU32x4);
    Inst(op, Flags<BufferInstInfo>{info}, handle, address, data);
}

void IREmitter::StoreBufferU64(const Value& handle, const Value& address, const U64& data,
                               BufferInstInfo info) {
    Inst(Opcode::StoreBufferU64, Flags<BufferInstInfo>{info}, handle, address, data);
}

// WordsWritten has no case for the float stores, so that analysis treats their extent as unknown,
// even though num_dwords is exact here.
void IREmitter::StoreBufferF32(int num_dwords, const Value& handle, const Value& address,
                               const Value& data, BufferInstInfo info) {
    const Opcode op = ByDwordCount(num_dwords, Opcode::StoreBufferF32, Opcode::StoreBufferF32x2,
                                   Opcode::StoreBufferF32x3, Opcode::StoreBufferF32x4);
    Inst(op, Flags<BufferInstInfo>{info}, handle, address, data);
}

void IREmitter::StoreBufferFormat(const Value& handle, const Value& address, const Value& data,
                                  BufferInstInfo info) {
    Inst(Opcode::StoreBufferFormatF32, Flags<BufferInstInfo>{info}, handle, address, data);
}

// value is an untyped Value, so its width is found when the instruction is emitted, and anything
// but U32 or U64 throws. The append counter analysis reads binding, address and added count as
// arguments 0, 1 and 2 of the 32-bit opcode, so their order must hold.
Value IREmitter::BufferAtomicIAdd(const Value& handle, const Value& address, const Value& value,
                                  BufferInstInfo info) {
    const Opcode op = ByDataType(value.Type(), Opcode::BufferAtomicIAdd32,
                                 Opcode::BufferAtomicIAdd64, Location::current());
    return Inst(op, Flags<BufferInstInfo>{info}, handle, address, value);
}

Value IREmitter::BufferAtomicIMin(const Value& handle, const Value& address, const Value& value,
                                  bool is_signed, BufferInstInfo info) {
    // As with shared memory, the sign flag picks the family first and the data's type then picks
    // the width: signed U64 data gives BufferAtomicSMin64.
    const Opcode op = is_signed ? ByDataType(value.Type(), Opcode::BufferAtomicSMin32,
                                             Opcode::BufferAtomicSMin64, Location::current())
                                : ByDataType(value.Type(), Opcode::BufferAtomicUMin32,
                                             Opcode::BufferAtomicUMin64, Location::current());
    return Inst(op, Flags<BufferInstInfo>{info}, handle, address, value);
}

Value IREmitter::BufferAtomicIMax(const Value& handle, const Value& address, const Value& value,
                                  bool is_signed, BufferInstInfo info) {
    const Opcode op = is_signed ? ByDataType(value.Type(), Opcode::BufferAtomicSMax32,
                                             Opcode::BufferAtomicSMax64, Location::current())
                                : ByDataType(value.Type(), Opcode::BufferAtomicUMax32,
                                             Opcode::BufferAtomicUMax64, Location::current());
    return Inst(op, Flags<BufferInstInfo>{info}, handle, address, value);
}

// The 32-bit-only buffer atomics take any data value.
#define KS_BUFFER_ATOMIC(name, opcode)                                                             \
    Value IREmitter::name(const Value& handle, const Value& address, const Value& value,          \
                          BufferInstInfo info) {                                                   \
        return Inst(Opcode::opcode, Flags<BufferInstInfo>{info}, handle, address, value);          \
    }
// Method and opcode are passed separately because only the opcode carries the suffix 32. Nothing
// here derives the width from the data, so the caller must supply a 32-bit value.
KS_BUFFER_ATOMIC(BufferAtomicISub, BufferAtomicISub32)
KS_BUFFER_ATOMIC(BufferAtomicFMin, BufferAtomicFMin32)
KS_BUFFER_ATOMIC(BufferAtomicFMax, BufferAtomicFMax32)
KS_BUFFER_ATOMIC(BufferAtomicAnd, BufferAtomicAnd32)
KS_BUFFER_ATOMIC(BufferAtomicOr, BufferAtomicOr32)
KS_BUFFER_ATOMIC(BufferAtomicXor, BufferAtomicXor32)
KS_BUFFER_ATOMIC(BufferAtomicSwap, BufferAtomicSwap32)
#undef KS_BUFFER_ATOMIC

Value IREmitter::BufferAtomicInc(const Value& handle, const Value& address, BufferInstInfo info) {
    // The instruction has no data argument; handle and address are all it takes, so code that
    // reads argument 2 of buffer atomics must leave this opcode out.
    return Inst(Opcode::BufferAtomicInc32, Flags<BufferInstInfo>{info}, handle, address);
}

Value IREmitter::BufferAtomicDec(const Value& handle, const Value& address, BufferInstInfo info) {
    return Inst(Opcode::BufferAtomicDec32, Flags<BufferInstInfo>{info}, handle, address);
}

Value IREmitter::BufferAtomicCmpSwap(const Value& handle, const Value& address, const Value& value,
                                     const Value& cmp_value, BufferInstInfo info) {
    // The new value is argument 2 and the value compared against argument 3, the same order as in
    // SharedAtomicCmpSwap.
    return Inst(Opcode::BufferAtomicCmpSwap32, Flags<BufferInstInfo>{info}, handle, address, value,
                cmp_value);
}

Value IREmitter::BufferAtomicFCmpSwap(const Value& handle, const Value& address,
                                      const Value& value, const Value& cmp_value,
                                      BufferInstInfo info) {
    // The float form needs its own opcode because comparing numbers is not comparing bits: 0.0 and
    // -0.0 are equal as floats but differ in their top bit.
    return Inst(Opcode::BufferAtomicFCmpSwap32, Flags<BufferInstInfo>{info}, handle, address,
                value, cmp_value);
}

// The counter moves by the number of active lanes, so the execution mask is an explicit argument.
// GetExec is called at this point, so any change to the mask that should count must be emitted
// before this call.
U32 IREmitter::DataAppend(const U32& counter) {
    return Inst<U32>(Opcode::DataAppend, counter, GetExec());
}

U32 IREmitter::DataConsume(const U32& counter) {
    // The mask is passed just as for DataAppend, which keeps the two operations counting lanes
    // alike.
    return Inst<U32>(Opcode::DataConsume, counter, GetExec());
}

} // namespace Shader::IR
