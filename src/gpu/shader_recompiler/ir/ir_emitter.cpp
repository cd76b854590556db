// The emitter's immediates, selection, bit casts, control, registers, branch
// conditions, attributes, lanes and the remaining single operations.

#include "gpu/shader_recompiler/ir/ir_emitter.h"

#include <array>

#include "gpu/shim/assert.h"

namespace Shader::IR {

// The report names the function and line held in `location`, not this helper's own, and prints the
// type as its raw number.
void ThrowInvalidType(Type type, std::source_location location) {
    UNREACHABLE_MSG("Invalid type = {}, functionName = {}, line = {}", static_cast<u32>(type),
                    location.function_name(), location.line());
}

// The immediate builders wrap a constant in a typed Value and emit no instruction, so they can be
// const and leave the block as it is.
U1 IREmitter::Imm1(bool value) const {
    return U1{Value{value}};
}

U8 IREmitter::Imm8(u8 value) const {
    return U8{Value{value}};
}

U16 IREmitter::Imm16(u16 value) const {
    return U16{Value{value}};
}

U32 IREmitter::Imm32(u32 value) const {
    return U32{Value{value}};
}

// Signed constants share the U32 type through two's complement: -1 becomes 0xFFFFFFFF. The
// signedness is gone afterwards, so it has to come from the opcode that uses the value.
U32 IREmitter::Imm32(s32 value) const {
    return U32{Value{static_cast<u32>(value)}};
}

// The argument's C++ type picks the overload and with it the IR type: Imm32(1.0f) is an F32, while
// Imm32(1) and Imm32(1u) are both U32.
F32 IREmitter::Imm32(f32 value) const {
    return F32{Value{value}};
}

U64 IREmitter::Imm64(u64 value) const {
    return U64{Value{value}};
}

U64 IREmitter::Imm64(s64 value) const {
    return U64{Value{static_cast<u64>(value)}};
}

F64 IREmitter::Imm64(f64 value) const {
    return F64{Value{value}};
}

// Chooses between two values that both already exist, so it is no branch: whatever computes the
// unchosen value still stands in the program. The types must match exactly, because the opcode is
// picked from `true_value` alone. Types other than U1, U32, U64 and F32 end in the default case.
Value IREmitter::Select(const U1& condition, const Value& true_value, const Value& false_value) {
    if (true_value.Type() != false_value.Type()) {
        UNREACHABLE_MSG("Mismatching types {} and {}", true_value.Type(), false_value.Type());
    }
    switch (true_value.Type()) {
    case Type::U1:
        return Inst(Opcode::SelectU1, condition, true_value, false_value);
    case Type::U32:
        return Inst(Opcode::SelectU32, condition, true_value, false_value);
    case Type::U64:
        return Inst(Opcode::SelectU64, condition, true_value, false_value);
    case Type::F32:
        return Inst(Opcode::SelectF32, condition, true_value, false_value);
    default:
        UNREACHABLE_MSG("Invalid type {}", true_value.Type());
    }
}

// A U1 has no 32-bit pattern to reinterpret, so this one is a select: true gives 1 and false gives
// 0. The other casts below keep the bits unchanged, for example 1.0f becomes 0x3F800000.
template <>
U32 IREmitter::BitCast<U32, U1>(const U1& value) {
    return Inst<U32>(Opcode::SelectU32, value, Imm32(1u), Imm32(0u));
}

template <>
U32 IREmitter::BitCast<U32, F32>(const F32& value) {
    return Inst<U32>(Opcode::BitCastU32F32, value);
}

template <>
F32 IREmitter::BitCast<F32, U32>(const U32& value) {
    return Inst<F32>(Opcode::BitCastF32U32, value);
}

template <>
U16 IREmitter::BitCast<U16, F16>(const F16& value) {
    return Inst<U16>(Opcode::BitCastU16F16, value);
}

template <>
F16 IREmitter::BitCast<F16, U16>(const U16& value) {
    return Inst<F16>(Opcode::BitCastF16U16, value);
}

U1 IREmitter::ConditionRef(const U1& value) {
    return Inst<U1>(Opcode::ConditionRef, value);
}

void IREmitter::Prologue() {
    Inst(Opcode::Prologue);
}

void IREmitter::Epilogue() {
    Inst(Opcode::Epilogue);
}

void IREmitter::Discard() {
    Inst(Opcode::Discard);
}

// The condition travels as the instruction's argument, so the caller needs no separate block
// around the discard.
void IREmitter::Discard(const U1& condition) {
    Inst(Opcode::DiscardCond, condition);
}

// `buffer_memory` goes into the flags word, not into an argument; code that handles the barrier
// reads it from the flags.
void IREmitter::Barrier(bool buffer_memory) {
    Inst(Opcode::Barrier, Flags<bool>{buffer_memory});
}

void IREmitter::SubgroupBarrier() {
    Inst(Opcode::SubgroupBarrier);
}

void IREmitter::WorkgroupMemoryBarrier() {
    Inst(Opcode::WorkgroupMemoryBarrier);
}

void IREmitter::DeviceMemoryBarrier() {
    Inst(Opcode::DeviceMemoryBarrier);
}

void IREmitter::EmitVertex() {
    Inst(Opcode::EmitVertex);
}

void IREmitter::EmitPrimitive() {
    Inst(Opcode::EmitPrimitive);
}

U32 IREmitter::GetUserData(ScalarReg reg) {
    ASSERT(RegIndex(reg) < NUM_SCALAR_REGS);
    return Inst<U32>(Opcode::GetUserData, reg);
}

template <>
U32 IREmitter::GetScalarReg<U32>(ScalarReg reg) {
    ASSERT(RegIndex(reg) < NUM_SCALAR_REGS);
    return Inst<U32>(Opcode::GetScalarRegister, reg);
}

// Registers are read as raw 32-bit words. The float form is the U32 read followed by a bit cast,
// so one register opcode with one result type serves both forms.
template <>
F32 IREmitter::GetScalarReg<F32>(ScalarReg reg) {
    return BitCast<F32>(GetScalarReg<U32>(reg));
}

template <>
U32 IREmitter::GetVectorReg<U32>(VectorReg reg) {
    ASSERT(RegIndex(reg) < NUM_VECTOR_REGS);
    return Inst<U32>(Opcode::GetVectorRegister, reg);
}

template <>
F32 IREmitter::GetVectorReg<F32>(VectorReg reg) {
    return BitCast<F32>(GetVectorReg<U32>(reg));
}

// The type of `value` is known only at run time, so it is tested here. A float is stored as its
// bits, which keeps the register's content U32 and matches the bit cast in GetScalarReg<F32>:
// writing 1.0f stores 0x3F800000, and reading it back as F32 gives 1.0f again.
void IREmitter::SetScalarReg(ScalarReg reg, const U32F32& value) {
    ASSERT(RegIndex(reg) < NUM_SCALAR_REGS);
    const U32 word = value.Type() == Type::F32 ? BitCast<U32>(F32{value}) : U32{value};
    Inst(Opcode::SetScalarRegister, reg, word);
}

void IREmitter::SetVectorReg(VectorReg reg, const U32F32& value) {
    ASSERT(RegIndex(reg) < NUM_VECTOR_REGS);
    const U32 word = value.Type() == Type::F32 ? BitCast<U32>(F32{value}) : U32{value};
    Inst(Opcode::SetVectorRegister, reg, word);
}

// Returns an untyped Value because the result type depends on the register: Inst::Type takes it
// from the VirtualReg in argument 0, not from the opcode table.
Value IREmitter::GetVirtualReg(VirtualReg reg) {
    return Inst(Opcode::GetVirtualRegister, reg);
}

void IREmitter::SetVirtualReg(VirtualReg reg, const Value& value) {
    Inst(Opcode::SetVirtualRegister, reg, value);
}

// A goto variable is a boolean identified by a plain number, so a read and a write belong together
// when they pass the same `id`.
U1 IREmitter::GetGotoVariable(u32 id) {
    return Inst<U1>(Opcode::GetGotoVariable, id);
}

void IREmitter::SetGotoVariable(u32 id, const U1& value) {
    Inst(Opcode::SetGotoVariable, id, value);
}

// SCC and EXEC are modelled as a single U1, whereas VCC is kept as two 32-bit halves. That is why
// Condition can use the first two directly but has to extract a bit from VCC.
U1 IREmitter::GetScc() {
    return Inst<U1>(Opcode::GetScc);
}

U1 IREmitter::GetExec() {
    return Inst<U1>(Opcode::GetExec);
}

U32 IREmitter::GetVccLo() {
    return Inst<U32>(Opcode::GetVccLo);
}

U32 IREmitter::GetVccHi() {
    return Inst<U32>(Opcode::GetVccHi);
}

U32 IREmitter::GetM0() {
    return Inst<U32>(Opcode::GetM0);
}

void IREmitter::SetScc(const U1& value) {
    Inst(Opcode::SetScc, value);
}

void IREmitter::SetExec(const U1& value) {
    Inst(Opcode::SetExec, value);
}

// Writes one half of the mask; a full 64-bit VCC write also takes SetVccHi.
void IREmitter::SetVccLo(const U32& value) {
    Inst(Opcode::SetVccLo, value);
}

void IREmitter::SetVccHi(const U32& value) {
    Inst(Opcode::SetVccHi, value);
}

void IREmitter::SetM0(const U32& value) {
    Inst(Opcode::SetM0, value);
}

U32 IREmitter::GetPcLo(const U32& value) {
    return Inst<U32>(Opcode::GetPcLo, value);
}

// Turns a branch condition into a U1. False and True become immediates; the others emit register
// reads at the current position, so the result reflects the registers as they stand there. Scc0,
// Vccz and Execz are the negations of Scc1, Vccnz and Execnz.
U1 IREmitter::Condition(IR::Condition condition) {
    switch (condition) {
    case IR::Condition::False:
        return Imm1(false);
    case IR::Condition::True:
        return Imm1(true);
    case IR::Condition::Scc0:
        return Inst<U1>(Opcode::LogicalNot, GetScc());
    case IR::Condition::Scc1:
        return GetScc();
    case IR::Condition::Vccz:
    case IR::Condition::Vccnz: {
        // The current lane's bit of the 64-bit VCC mask.
        const U32 lo = GetVccLo();
        const U32 hi = GetVccHi();
        // The low half must be the first component, because packing puts that one in bits 0 to 31.
        // Lane 35 therefore finds its flag in bit 3 of `hi`; swapped halves would give it lane 3's
        // flag.
        const Value vcc = Inst(Opcode::CompositeConstructU32x2, lo, hi);
        const U64 mask = Inst<U64>(Opcode::PackUint2x32, vcc);
        const U1 lane_bit = Inst<U1>(Opcode::InverseBallot, mask);
        // Vccz is the negated lane bit, not a test of the whole mask for zero: with only bit 0
        // set, lane 0 satisfies Vccnz while lane 1 satisfies Vccz.
        return condition == IR::Condition::Vccnz ? lane_bit
                                                 : Inst<U1>(Opcode::LogicalNot, lane_bit);
    }
    case IR::Condition::Execz:
        return Inst<U1>(Opcode::LogicalNot, GetExec());
    case IR::Condition::Execnz:
        return GetExec();
    }
    // Reached only by a value outside the enumerators handled above, since each case returns.
    UNREACHABLE();
}

F32 IREmitter::GetAttribute(Attribute attribute, u32 comp, u32 index) {
    return Inst<F32>(Opcode::GetAttribute, attribute, comp, index);
}

U1 IREmitter::GetAttributeU1(Attribute attribute, u32 comp) {
    return Inst<U1>(Opcode::GetAttributeU1, attribute, comp);
}

U32 IREmitter::GetAttributeU32(Attribute attribute, u32 comp) {
    return Inst<U32>(Opcode::GetAttributeU32, attribute, comp);
}

// The value is argument 1 and the component argument 2, unlike GetAttribute, where the component
// is argument 1. Code that inspects the arguments by index has to tell the two apart.
void IREmitter::SetAttribute(Attribute attribute, const F32& value, u32 comp) {
    Inst(Opcode::SetAttribute, attribute, value, comp);
}

// The indices are IR values here, so they may be computed by the shader, unlike the fixed `comp`
// and `index` numbers of GetAttribute.
F32 IREmitter::GetTessGenericAttribute(const U32& vertex_index, const U32& attr_index,
                                       const U32& comp_index) {
    return Inst<F32>(Opcode::GetTessGenericAttribute, vertex_index, attr_index, comp_index);
}

// Takes no vertex index, while the read below does: a tessellation control invocation writes its
// own vertex's outputs but may read those of others.
void IREmitter::SetTcsGenericAttribute(const F32& value, const U32& attr_index,
                                       const U32& comp_index) {
    Inst(Opcode::SetTcsGenericAttribute, value, attr_index, comp_index);
}

F32 IREmitter::ReadTcsGenericOuputAttribute(const U32& vertex_index, const U32& attr_index,
                                            const U32& comp_index) {
    return Inst<F32>(Opcode::ReadTcsGenericOuputAttribute, vertex_index, attr_index, comp_index);
}

F32 IREmitter::GetPatch(Patch patch) {
    return Inst<F32>(Opcode::GetPatch, patch);
}

void IREmitter::SetPatch(Patch patch, const F32& value) {
    Inst(Opcode::SetPatch, patch, value);
}

U32 IREmitter::LaneId() {
    return Inst<U32>(Opcode::LaneId);
}

U32 IREmitter::WarpId() {
    return Inst<U32>(Opcode::WarpId);
}

U32 IREmitter::QuadBroadcast(const U32& value, const U32& index) {
    return Inst<U32>(Opcode::QuadBroadcast, value, index);
}

U32 IREmitter::Shuffle(const U32& value, const U32& index) {
    return Inst<U32>(Opcode::Shuffle, value, index);
}

U32 IREmitter::ShuffleXor(const U32& value, const U32& mask) {
    return Inst<U32>(Opcode::ShuffleXor, value, mask);
}

U32 IREmitter::ReadFirstLane(const U32& value) {
    return Inst<U32>(Opcode::ReadFirstLane, value);
}

U32 IREmitter::ReadLane(const U32& value, const U32& lane) {
    return Inst<U32>(Opcode::ReadLane, value, lane);
}

// The result is a new value equal to `value` except in the chosen lane; `value` itself is
// unchanged, so the caller must store the result to make the write visible.
U32 IREmitter::WriteLane(const U32& value, const U32& write_value, const U32& lane) {
    return Inst<U32>(Opcode::WriteLane, value, write_value, lane);
}

// Collects one bit per lane into a mask, and InverseBallot goes back from a mask to the lane's own
// bit. If lanes 0 and 2 pass true, the mask is 0b101 and BallotFindLsb of it gives 0.
U64 IREmitter::Ballot(const U1& bit) {
    return Inst<U64>(Opcode::Ballot, bit);
}

U32 IREmitter::BallotFindLsb(const U64& mask) {
    return Inst<U32>(Opcode::BallotFindLsb, mask);
}

U1 IREmitter::InverseBallot(const U64& mask) {
    return Inst<U1>(Opcode::InverseBallot, mask);
}

U1 IREmitter::GroupAny(const U1& bit) {
    return Inst<U1>(Opcode::GroupAny, bit);
}

U64 IREmitter::Memtime() {
    return Inst<U64>(Opcode::Memtime);
}

void IREmitter::DebugPrint(const char* format, std::span<const Value> format_args) {
    constexpr size_t MAX_ARGS = 4;
    ASSERT_MSG(format_args.size() <= MAX_ARGS, "DebugPrint only supports up to {} format args",
               MAX_ARGS);
    std::array<Value, MAX_ARGS> args;
    // The instruction has a fixed number of arguments, so unused slots are filled with the results
    // of Void instructions. With two format arguments, args[2] and args[3] are such fillers.
    for (size_t i = 0; i < MAX_ARGS; ++i) {
        args[i] = i < format_args.size() ? format_args[i] : Inst(Opcode::Void);
    }
    // Records the real argument count, as the fillers would otherwise look like operands to print.
    const DebugPrintFlags flags{static_cast<u32>(format_args.size())};
    Inst(Opcode::DebugPrint, Flags<DebugPrintFlags>{flags}, format, args[0], args[1], args[2],
         args[3]);
}

} // namespace Shader::IR
