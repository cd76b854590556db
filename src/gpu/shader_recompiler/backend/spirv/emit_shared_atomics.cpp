// Shared-memory increments and decrements and the 64-bit shared atomics.
// Device scope, no memory semantics, like the 32-bit forms.

#include "gpu/shader_recompiler/backend/spirv/emit_context.h"
#include "gpu/shader_recompiler/backend/spirv/emit_instructions.h"
#include "gpu/shader_recompiler/backend/spirv/emit_memory_access.h"

namespace Shader::Backend::SPIRV {
namespace {

Id Scope(EmitContext& ctx) {
    return ctx.Constant(ctx.U32[1], static_cast<u32>(spv::Scope::Device));
}

Id Word(EmitContext& ctx, Id address) {
    return SharedPointer(ctx, ctx.shared_u32, address, 2);
}

// Declaring the capability here covers each 64-bit atomic below, while plain 64-bit loads and
// stores do not need it. Shift 3 makes byte address 24 element 3.
Id Qword(EmitContext& ctx, Id address) {
    ctx.AddCapability(spv::Capability::Int64Atomics);
    return SharedPointer(ctx, ctx.shared_u64, address, 3);
}

} // namespace

// Op is replaced by the builder method's name, so ctx.Op becomes, for example, ctx.OpAtomicIAdd.
// The scope and semantics stay 32-bit constants even though the data is 64-bit.
#define KS_SHARED_ATOMIC64(Name, Op)                                                               \
    Id EmitSharedAtomic##Name##64(EmitContext & ctx, Id address, Id value) {                       \
        return ctx.Op(ctx.u64_id, Qword(ctx, address), Scope(ctx), ctx.u32_zero_value, value);     \
    }
KS_SHARED_ATOMIC64(IAdd, OpAtomicIAdd)
KS_SHARED_ATOMIC64(ISub, OpAtomicISub)
KS_SHARED_ATOMIC64(SMin, OpAtomicSMin)
KS_SHARED_ATOMIC64(UMin, OpAtomicUMin)
KS_SHARED_ATOMIC64(SMax, OpAtomicSMax)
KS_SHARED_ATOMIC64(UMax, OpAtomicUMax)
KS_SHARED_ATOMIC64(And, OpAtomicAnd)
KS_SHARED_ATOMIC64(Or, OpAtomicOr)
KS_SHARED_ATOMIC64(Xor, OpAtomicXor)
#undef KS_SHARED_ATOMIC64

Id EmitSharedAtomicCmpSwap64(EmitContext& ctx, Id address, Id value, Id comparator) {
    // The new value precedes the comparator, and the zero is given twice, for the equal and the
    // unequal case.
    return ctx.OpAtomicCompareExchange(ctx.u64_id, Qword(ctx, address), Scope(ctx),
                                       ctx.u32_zero_value, ctx.u32_zero_value, value, comparator);
}

Id EmitSharedAtomicInc32(EmitContext& ctx, Id address) {
    // There is no limit operand: the counter wraps from 0xFFFFFFFF to 0, and the result is the
    // value before the increment.
    return ctx.OpAtomicIIncrement(ctx.U32[1], Word(ctx, address), Scope(ctx), ctx.u32_zero_value);
}
Id EmitSharedAtomicDec32(EmitContext& ctx, Id address) {
    // Wraps the other way, from 0 to 0xFFFFFFFF, and also returns the old value.
    return ctx.OpAtomicIDecrement(ctx.U32[1], Word(ctx, address), Scope(ctx), ctx.u32_zero_value);
}
Id EmitSharedAtomicInc64(EmitContext& ctx, Id address) {
    // Qword clamps the address just as Word does, so an increment past the end hits the 64-bit
    // view's spill element.
    return ctx.OpAtomicIIncrement(ctx.u64_id, Qword(ctx, address), Scope(ctx), ctx.u32_zero_value);
}
Id EmitSharedAtomicDec64(EmitContext& ctx, Id address) {
    return ctx.OpAtomicIDecrement(ctx.u64_id, Qword(ctx, address), Scope(ctx), ctx.u32_zero_value);
}

} // namespace Shader::Backend::SPIRV
