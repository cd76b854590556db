// Shared-memory loads, stores and atomics.

#include <array>

#include <fmt/format.h>

#include "gpu/shader_recompiler/backend/spirv/emit_context.h"
#include "gpu/shader_recompiler/backend/spirv/emit_error.h"
#include "gpu/shader_recompiler/backend/spirv/emit_instructions.h"
#include "gpu/shader_recompiler/backend/spirv/emit_memory_access.h"
#include "gpu/shader_recompiler/ir/instruction.h"
#include "gpu/shader_recompiler/ir/value.h"

namespace Shader::Backend::SPIRV {

/// Pointer to the element at byte `address` of the view of 2^shift-byte
/// elements. An address past the shader's shared memory (guest code may
/// compute any) reaches the spill element after the end, never memory
/// outside the array: its writes land there, its reads give what it holds.
Id SharedPointer(EmitContext& ctx, const EmitContext::SharedView& view, Id address, u32 shift) {
    // A view has a variable only if the shader declared that width; without one there is nothing
    // to point into.
    if (!view.variable) {
        throw EmitError("Shared memory access in a width the shader does not declare");
    }
    // The shift drops the low address bits, so an unaligned address is rounded down: byte 10 with
    // shift 2 gives element 2. The minimum must be unsigned: an address of -4 is 0xFFFFFFFC,
    // shifts to 0x3FFFFFFF and is cut to the spill index, where a signed compare could let a
    // negative index through for unshifted values.
    const Id index = ctx.OpUMin(
        ctx.U32[1], ctx.OpShiftRightLogical(ctx.U32[1], address, ctx.Constant(ctx.U32[1], shift)),
        ctx.Constant(ctx.U32[1], view.spill_index));
    // Wrapped views hold the array as member 0 of a struct, so the chain needs a leading zero to
    // reach the array before the element index.
    if (ctx.shared_views_wrapped) {
        return ctx.OpAccessChain(view.element_pointer, view.variable, ctx.u32_zero_value, index);
    }
    return ctx.OpAccessChain(view.element_pointer, view.variable, index);
}

namespace {

Id Scope(EmitContext& ctx) {
    return ctx.Constant(ctx.U32[1], static_cast<u32>(spv::Scope::Device));
}

// Zero means relaxed: the atomic orders no other memory access, so ordering has to come from
// separate barriers.
Id Semantics(EmitContext& ctx) {
    return ctx.u32_zero_value;
}

Id SharedWord(EmitContext& ctx, Id address) {
    return SharedPointer(ctx, ctx.shared_u32, address, 2);
}

// Works for the opcodes that share the operand order pointer, scope, semantics, value. The result
// is the value held before the operation.
Id Atomic(EmitContext& ctx, Id pointer, spv::Op op, Id value) {
    return ctx.EmitTyped(op, ctx.U32[1], pointer, Scope(ctx), Semantics(ctx), value);
}

} // namespace

#define KS_SHARED_ATOMIC(Name, Instruction)                                                                 \
    Id EmitSharedAtomic##Name##32(EmitContext& ctx, Id address, Id value) {                        \
        return Atomic(ctx, SharedWord(ctx, address), spv::Op::Instruction, value);                          \
    }
// Expands to EmitSharedAtomicIAdd32, which applies OpAtomicIAdd to the clamped u32 element.
KS_SHARED_ATOMIC(IAdd, OpAtomicIAdd)
KS_SHARED_ATOMIC(ISub, OpAtomicISub)
KS_SHARED_ATOMIC(SMin, OpAtomicSMin)
KS_SHARED_ATOMIC(UMin, OpAtomicUMin)
KS_SHARED_ATOMIC(SMax, OpAtomicSMax)
KS_SHARED_ATOMIC(UMax, OpAtomicUMax)
KS_SHARED_ATOMIC(And, OpAtomicAnd)
KS_SHARED_ATOMIC(Or, OpAtomicOr)
KS_SHARED_ATOMIC(Xor, OpAtomicXor)
#undef KS_SHARED_ATOMIC

Id EmitSharedAtomicCmpSwap32(EmitContext& ctx, Id address, Id value, Id comparator) {
    // SPIR-V takes the new value before the comparator, and swapping them would still compile
    // since both are ids. The two semantics are for the equal and unequal outcomes; the old value
    // is returned in both.
    return ctx.OpAtomicCompareExchange(ctx.U32[1], SharedWord(ctx, address), Scope(ctx),
                                       Semantics(ctx), Semantics(ctx), value, comparator);
}
Id EmitLoadSharedU16(EmitContext& ctx, Id address) {
    // The result is a 16-bit id, so a 32-bit use needs a conversion first.
    return ctx.OpLoad(ctx.u16_id, SharedPointer(ctx, ctx.shared_u16, address, 1));
}
Id EmitLoadSharedU32(EmitContext& ctx, Id address) {
    return ctx.OpLoad(ctx.U32[1], SharedPointer(ctx, ctx.shared_u32, address, 2));
}
Id EmitLoadSharedU64(EmitContext& ctx, Id address) {
    return ctx.OpLoad(ctx.u64_id, SharedPointer(ctx, ctx.shared_u64, address, 3));
}
Id EmitWriteSharedU16(EmitContext& ctx, Id address, Id value) {
    ctx.OpStore(SharedPointer(ctx, ctx.shared_u16, address, 1), value);
    // A store defines no value, so the empty id is returned.
    return {};
}
Id EmitWriteSharedU32(EmitContext& ctx, Id address, Id value) {
    ctx.OpStore(SharedPointer(ctx, ctx.shared_u32, address, 2), value);
    return {};
}
Id EmitWriteSharedU64(EmitContext& ctx, Id address, Id value) {
    ctx.OpStore(SharedPointer(ctx, ctx.shared_u64, address, 3), value);
    return {};
}

} // namespace Shader::Backend::SPIRV
