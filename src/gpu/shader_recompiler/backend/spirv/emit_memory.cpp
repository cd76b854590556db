// Shared-memory and storage-buffer loads and stores.

#include <array>

#include <fmt/format.h>

#include "gpu/shader_recompiler/backend/spirv/emit_context.h"
#include "gpu/shader_recompiler/backend/spirv/emit_error.h"
#include "gpu/shader_recompiler/backend/spirv/emit_instructions.h"
#include "gpu/shader_recompiler/ir/instruction.h"
#include "gpu/shader_recompiler/ir/value.h"

namespace Shader::Backend::SPIRV {
namespace {

/// Pointer to the element at byte `address` of the view of 2^shift-byte elements.
Id SharedPointer(EmitContext& ctx, const EmitContext::SharedView& view, Id address, u32 shift) {
    if (!view.variable) {
        throw EmitError("Shared memory access in a width the shader does not declare");
    }
    const Id index =
        ctx.OpShiftRightLogical(ctx.U32[1], address, ctx.Constant(ctx.U32[1], shift));
    if (ctx.shared_views_wrapped) {
        return ctx.OpAccessChain(view.element_pointer, view.variable, ctx.u32_zero_value, index);
    }
    return ctx.OpAccessChain(view.element_pointer, view.variable, index);
}

const EmitContext::BufferDefinition& BufferOf(EmitContext& ctx, const IR::Value& handle) {
    if (!handle.IsImmediate() || handle.Type() != IR::Type::U32) {
        throw EmitError("Buffer handle is not an immediate index");
    }
    const u32 index = handle.U32();
    if (index >= ctx.buffers.size()) {
        throw EmitError(fmt::format("Buffer index {} past the shader's {} buffers", index,
                                    ctx.buffers.size()));
    }
    return ctx.buffers[index];
}

/// The access's first element within the bound range: the buffer's own
/// offset is added once.
Id Start(EmitContext& ctx, const EmitContext::BufferDefinition& buffer, Id address) {
    return ctx.OpIAdd(ctx.U32[1], address, buffer.offset_dwords);
}

Id ElementPointer(EmitContext& ctx, const EmitContext::BufferDefinition& buffer, Id address,
                  u32 element) {
    const Id at = element == 0
                      ? address
                      : ctx.OpIAdd(ctx.U32[1], address, ctx.Constant(ctx.U32[1], element));
    return ctx.OpAccessChain(buffer.pointer_type, buffer.id, ctx.u32_zero_value, at);
}

Id LoadWords(EmitContext& ctx, const IR::Value& handle, Id address, u32 count) {
    const EmitContext::BufferDefinition& buffer = BufferOf(ctx, handle);
    address = Start(ctx, buffer, address);
    std::array<Id, 4> words{};
    for (u32 i = 0; i < count; ++i) {
        words[i] = ctx.OpLoad(ctx.U32[1], ElementPointer(ctx, buffer, address, i));
    }
    if (count == 1) {
        return words[0];
    }
    return ctx.OpCompositeConstruct(ctx.U32[count], std::span<const Id>{words.data(), count});
}

Id StoreWords(EmitContext& ctx, const IR::Value& handle, Id address, Id value, u32 count) {
    const EmitContext::BufferDefinition& buffer = BufferOf(ctx, handle);
    address = Start(ctx, buffer, address);
    for (u32 i = 0; i < count; ++i) {
        const Id word = count == 1 ? value : ctx.OpCompositeExtract(ctx.U32[1], value, i);
        ctx.OpStore(ElementPointer(ctx, buffer, address, i), word);
    }
    return {};
}

Id Scope(EmitContext& ctx) {
    return ctx.Constant(ctx.U32[1], static_cast<u32>(spv::Scope::Device));
}

Id Semantics(EmitContext& ctx) {
    return ctx.u32_zero_value;
}

Id SharedWord(EmitContext& ctx, Id address) {
    return SharedPointer(ctx, ctx.shared_u32, address, 2);
}

Id BufferWord(EmitContext& ctx, const IR::Value& handle, Id address) {
    const EmitContext::BufferDefinition& buffer = BufferOf(ctx, handle);
    return ElementPointer(ctx, buffer, Start(ctx, buffer, address), 0);
}

Id Atomic(EmitContext& ctx, Id pointer, spv::Op op, Id value) {
    return ctx.EmitTyped(op, ctx.U32[1], pointer, Scope(ctx), Semantics(ctx), value);
}

/// Float minimum or maximum through integer atomics: negative floats order
/// like their unsigned bit patterns reversed, the others like signed
/// integers. One of the two atomics runs, chosen by the value's sign.
Id EmulatedFloatMinMax(EmitContext& ctx, Id pointer, Id value, bool is_min) {
    const Id bits = ctx.OpBitcast(ctx.U32[1], value);
    const Id negative = ctx.OpINotEqual(
        ctx.U1[1], ctx.OpBitFieldUExtract(ctx.U32[1], bits, ctx.Constant(ctx.U32[1], 31u), ctx.u32_one_value),
        ctx.u32_zero_value);
    const Id negative_label = ctx.OpLabel();
    const Id positive_label = ctx.OpLabel();
    const Id merge_label = ctx.OpLabel();
    ctx.OpSelectionMerge(merge_label, spv::SelectionControlMask::MaskNone);
    ctx.OpBranchConditional(negative, negative_label, positive_label);
    ctx.AddLabel(negative_label);
    const Id from_negative =
        Atomic(ctx, pointer, is_min ? spv::Op::OpAtomicUMax : spv::Op::OpAtomicUMin, bits);
    ctx.OpBranch(merge_label);
    ctx.AddLabel(positive_label);
    const Id from_positive =
        Atomic(ctx, pointer, is_min ? spv::Op::OpAtomicSMin : spv::Op::OpAtomicSMax, bits);
    ctx.OpBranch(merge_label);
    ctx.current_label = ctx.AddLabel(merge_label);
    const Id previous = ctx.OpPhi(ctx.U32[1], from_negative, negative_label, from_positive,
                                  positive_label);
    return ctx.OpBitcast(ctx.F32[1], previous);
}

} // namespace

#define KS_SHARED_ATOMIC(Name, Instruction)                                                                 \
    Id EmitSharedAtomic##Name##32(EmitContext& ctx, Id address, Id value) {                        \
        return Atomic(ctx, SharedWord(ctx, address), spv::Op::Instruction, value);                          \
    }
#define KS_BUFFER_ATOMIC(Name, Instruction)                                                                 \
    Id EmitBufferAtomic##Name##32(EmitContext& ctx, const IR::Value& handle, Id address,           \
                                  Id value) {                                                      \
        return Atomic(ctx, BufferWord(ctx, handle, address), spv::Op::Instruction, value);                  \
    }
KS_SHARED_ATOMIC(IAdd, OpAtomicIAdd)
KS_SHARED_ATOMIC(ISub, OpAtomicISub)
KS_SHARED_ATOMIC(SMin, OpAtomicSMin)
KS_SHARED_ATOMIC(UMin, OpAtomicUMin)
KS_SHARED_ATOMIC(SMax, OpAtomicSMax)
KS_SHARED_ATOMIC(UMax, OpAtomicUMax)
KS_SHARED_ATOMIC(And, OpAtomicAnd)
KS_SHARED_ATOMIC(Or, OpAtomicOr)
KS_SHARED_ATOMIC(Xor, OpAtomicXor)
KS_BUFFER_ATOMIC(IAdd, OpAtomicIAdd)
KS_BUFFER_ATOMIC(ISub, OpAtomicISub)
KS_BUFFER_ATOMIC(SMin, OpAtomicSMin)
KS_BUFFER_ATOMIC(UMin, OpAtomicUMin)
KS_BUFFER_ATOMIC(SMax, OpAtomicSMax)
KS_BUFFER_ATOMIC(UMax, OpAtomicUMax)
KS_BUFFER_ATOMIC(And, OpAtomicAnd)
KS_BUFFER_ATOMIC(Or, OpAtomicOr)
KS_BUFFER_ATOMIC(Xor, OpAtomicXor)
KS_BUFFER_ATOMIC(Swap, OpAtomicExchange)
#undef KS_SHARED_ATOMIC
#undef KS_BUFFER_ATOMIC

Id EmitSharedAtomicCmpSwap32(EmitContext& ctx, Id address, Id value, Id comparator) {
    return ctx.OpAtomicCompareExchange(ctx.U32[1], SharedWord(ctx, address), Scope(ctx),
                                       Semantics(ctx), Semantics(ctx), value, comparator);
}
Id EmitBufferAtomicCmpSwap32(EmitContext& ctx, const IR::Value& handle, Id address, Id value,
                             Id comparator) {
    return ctx.OpAtomicCompareExchange(ctx.U32[1], BufferWord(ctx, handle, address), Scope(ctx),
                                       Semantics(ctx), Semantics(ctx), value, comparator);
}
Id EmitBufferAtomicFMin32(EmitContext& ctx, const IR::Value& handle, Id address, Id value) {
    return EmulatedFloatMinMax(ctx, BufferWord(ctx, handle, address), value, true);
}
Id EmitBufferAtomicFMax32(EmitContext& ctx, const IR::Value& handle, Id address, Id value) {
    return EmulatedFloatMinMax(ctx, BufferWord(ctx, handle, address), value, false);
}

Id EmitLoadSharedU16(EmitContext& ctx, Id address) {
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

Id EmitLoadBufferU32(EmitContext& ctx, const IR::Value& handle, Id address) {
    return LoadWords(ctx, handle, address, 1);
}
Id EmitLoadBufferU32x2(EmitContext& ctx, const IR::Value& handle, Id address) {
    return LoadWords(ctx, handle, address, 2);
}
Id EmitLoadBufferU32x3(EmitContext& ctx, const IR::Value& handle, Id address) {
    return LoadWords(ctx, handle, address, 3);
}
Id EmitLoadBufferU32x4(EmitContext& ctx, const IR::Value& handle, Id address) {
    return LoadWords(ctx, handle, address, 4);
}
Id EmitLoadBufferF32(EmitContext& ctx, const IR::Value& handle, Id address) {
    return ctx.OpBitcast(ctx.F32[1], LoadWords(ctx, handle, address, 1));
}

Id EmitStoreBufferU32(EmitContext& ctx, const IR::Value& handle, Id address, Id value) {
    return StoreWords(ctx, handle, address, value, 1);
}
Id EmitStoreBufferU32x2(EmitContext& ctx, const IR::Value& handle, Id address, Id value) {
    return StoreWords(ctx, handle, address, value, 2);
}
Id EmitStoreBufferU32x3(EmitContext& ctx, const IR::Value& handle, Id address, Id value) {
    return StoreWords(ctx, handle, address, value, 3);
}
Id EmitStoreBufferU32x4(EmitContext& ctx, const IR::Value& handle, Id address, Id value) {
    return StoreWords(ctx, handle, address, value, 4);
}
Id EmitStoreBufferF32(EmitContext& ctx, const IR::Value& handle, Id address, Id value) {
    return StoreWords(ctx, handle, address, ctx.OpBitcast(ctx.U32[1], value), 1);
}

} // namespace Shader::Backend::SPIRV
