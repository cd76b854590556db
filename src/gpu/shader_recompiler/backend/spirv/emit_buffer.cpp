// Storage-buffer loads, stores and atomics, user-data and constant reads.
// Buffer operands are the buffer's position in the Info's list; addresses are
// in elements of the accessed type (bytes for u8, 16-bit words for u16,
// dwords for u32 and f32, qwords for u64). The buffer's start offset from the
// push data is added once per access.

#include <array>

#include <fmt/format.h>

#include "gpu/shader_recompiler/backend/spirv/emit_context.h"
#include "gpu/shader_recompiler/backend/spirv/emit_error.h"
#include "gpu/shader_recompiler/backend/spirv/emit_instructions.h"
#include "gpu/shader_recompiler/backend/spirv/emit_memory_access.h"
#include "gpu/shader_recompiler/ir/instruction.h"
#include "gpu/shader_recompiler/ir/value.h"

namespace Shader::Backend::SPIRV {
namespace {

using BufferDefinition = EmitContext::BufferDefinition;
using BufferView = EmitContext::BufferView;

/// How one element type is reached: its view, its offset and its SPIR-V type.
struct ElementKind {
    // Pointers to members let one Load and one Store serve each element type: the kind says which
    // view and which offset of a BufferDefinition to use.
    BufferView BufferDefinition::*view;
    // The offset must be in the same unit as the view's elements, since the two are combined
    // without scaling.
    Id BufferDefinition::*offset;
    const char* name;
};
// Each view is paired with the start offset in its own unit. A start of 16 bytes is 16 for u8, 8
// for u16, 4 for u32 and f32, and 2 for u64. A wrong pairing would still produce a valid shader,
// but one that reads the wrong place.
constexpr ElementKind kU8{&BufferDefinition::u8_view, &BufferDefinition::offset, "u8"};
constexpr ElementKind kU16{&BufferDefinition::u16_view, &BufferDefinition::offset_words, "u16"};
constexpr ElementKind kU32{&BufferDefinition::u32_view, &BufferDefinition::offset_dwords, "u32"};
constexpr ElementKind kF32{&BufferDefinition::f32_view, &BufferDefinition::offset_dwords, "f32"};
constexpr ElementKind kU64{&BufferDefinition::u64_view, &BufferDefinition::offset_qwords, "u64"};

// The handle has to be an immediate because it picks the buffer while the shader is emitted. The
// result refers into `ctx.buffers`, so it must not be kept across a change to that list.
const BufferDefinition& BufferOf(EmitContext& ctx, const IR::Value& handle) {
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

/// The view of a buffer and the access's first element (offset added).
struct Access {
    BufferView view;
    Id start;
};

// Callers run this once and derive each element from the result, so the addition of the start
// offset is emitted a single time even for a four-component access.
Access Locate(EmitContext& ctx, const IR::Value& handle, Id address, const ElementKind& kind) {
    const BufferDefinition& buffer = BufferOf(ctx, handle);
    const BufferView view = buffer.*kind.view;
    if (!view.variable) {
        throw EmitError(fmt::format("Buffer {} accessed as {} without that view", handle.U32(),
                                    kind.name));
    }
    const Id offset = buffer.*kind.offset;
    // A null offset Id means there is nothing to add, and the address is used as it came.
    return {view, offset ? ctx.OpIAdd(ctx.U32[1], address, offset) : address};
}

// The leading zero selects the first member of the buffer block, the element array, and `at` then
// indexes that array. Element 0 uses the start directly, which saves an addition of zero.
Id ElementPointer(EmitContext& ctx, const Access& access, u32 element) {
    const Id at = element == 0 ? access.start
                               : ctx.OpIAdd(ctx.U32[1], access.start,
                                            ctx.Constant(ctx.U32[1], element));
    return ctx.OpAccessChain(access.view.element_pointer, access.view.variable, ctx.u32_zero_value,
                             at);
}

// Loads `count` consecutive elements one by one and joins them into a vector. `count` must be from
// 1 to 4, the size of the local array. For a count of 1 the scalar is returned and `vector_type`
// is never used, so callers may pass an empty Id.
Id Load(EmitContext& ctx, const IR::Value& handle, Id address, const ElementKind& kind,
        Id scalar_type, Id vector_type, u32 count) {
    const Access access = Locate(ctx, handle, address, kind);
    std::array<Id, 4> elements{};
    for (u32 i = 0; i < count; ++i) {
        elements[i] = ctx.OpLoad(scalar_type, ElementPointer(ctx, access, i));
    }
    if (count == 1) {
        return elements[0];
    }
    return ctx.OpCompositeConstruct(vector_type, std::span<const Id>{elements.data(), count});
}

Id Store(EmitContext& ctx, const IR::Value& handle, Id address, Id value, const ElementKind& kind,
         Id scalar_type, u32 count) {
    const Access access = Locate(ctx, handle, address, kind);
    for (u32 i = 0; i < count; ++i) {
        // With a count of 1 the value is already a scalar, and OpCompositeExtract accepts only
        // composites.
        const Id element = count == 1 ? value : ctx.OpCompositeExtract(scalar_type, value, i);
        ctx.OpStore(ElementPointer(ctx, access, i), element);
    }
    return {};
}

// Device scope makes the atomics hold against other workgroups on the device and not just within
// one group.
Id Scope(EmitContext& ctx) {
    return ctx.Constant(ctx.U32[1], static_cast<u32>(spv::Scope::Device));
}

// Zero means relaxed: the operation itself is atomic, but it does not order the accesses around
// it. Any ordering has to come from separate barriers.
Id Semantics(EmitContext& ctx) {
    return ctx.u32_zero_value;
}

// A pointer for 32-bit atomics; the address counts dwords.
Id Word(EmitContext& ctx, const IR::Value& handle, Id address) {
    return ElementPointer(ctx, Locate(ctx, handle, address, kU32), 0);
}

// A pointer for 64-bit atomics; the address counts qwords, so the same address lies twice as many
// bytes from the start as it does in Word.
Id Qword(EmitContext& ctx, const IR::Value& handle, Id address) {
    return ElementPointer(ctx, Locate(ctx, handle, address, kU64), 0);
}

// Fits atomics whose operands are pointer, scope, semantics and one value. The result is what
// memory held before the operation.
Id Atomic(EmitContext& ctx, Id type, Id pointer, spv::Op op, Id value) {
    return ctx.EmitTyped(op, type, pointer, Scope(ctx), Semantics(ctx), value);
}

} // namespace

/// Float minimum or maximum through integer atomics: negative floats order
/// like their unsigned bit patterns reversed, the others like signed
/// integers. One of the two atomics runs, chosen by the value's sign.
Id EmulatedFloatMinMax(EmitContext& ctx, Id pointer, Id value, bool is_min) {
    const Id bits = ctx.OpBitcast(ctx.U32[1], value);
    // Testing bit 31 instead of comparing with 0.0 sends -0.0 down the negative path, in keeping
    // with its bit pattern.
    const Id negative = ctx.OpINotEqual(
        ctx.U1[1],
        ctx.OpBitFieldUExtract(ctx.U32[1], bits, ctx.Constant(ctx.U32[1], 31u), ctx.u32_one_value),
        ctx.u32_zero_value);
    const Id negative_label = ctx.OpLabel();
    const Id positive_label = ctx.OpLabel();
    const Id merge_label = ctx.OpLabel();
    // SPIR-V wants the merge instruction directly before the branch, so nothing may be emitted
    // between these two lines.
    ctx.OpSelectionMerge(merge_label, spv::SelectionControlMask::MaskNone);
    ctx.OpBranchConditional(negative, negative_label, positive_label);
    ctx.AddLabel(negative_label);
    // Take a minimum with -2.0, bits 0xC0000000. Against a stored 1.0 (0x3F800000) the unsigned
    // maximum picks -2.0, and against -4.0 (0xC0800000) it keeps -4.0.
    const Id from_negative = Atomic(ctx, ctx.U32[1], pointer,
                                    is_min ? spv::Op::OpAtomicUMax : spv::Op::OpAtomicUMin, bits);
    ctx.OpBranch(merge_label);
    ctx.AddLabel(positive_label);
    // Take a minimum with 2.0, bits 0x40000000. A stored -1.0 (0xBF800000) is negative as a signed
    // integer too, so the signed minimum keeps it.
    const Id from_positive = Atomic(ctx, ctx.U32[1], pointer,
                                    is_min ? spv::Op::OpAtomicSMin : spv::Op::OpAtomicSMax, bits);
    ctx.OpBranch(merge_label);
    // Emission continues in the merge block, so the context has to record it as the current one; a
    // later phi that named the earlier block as its predecessor would be invalid.
    ctx.current_label = ctx.AddLabel(merge_label);
    // The phi must open the merge block. It can name the two arm labels as predecessors because
    // neither arm starts a further block. The outcome is the old memory contents from whichever
    // atomic ran.
    const Id previous =
        ctx.OpPhi(ctx.U32[1], from_negative, negative_label, from_positive, positive_label);
    return ctx.OpBitcast(ctx.F32[1], previous);
}


// User data sits at the front of the flattened buffer, indexed by scalar register number. Register
// 5 loads word 5, and the result is named "ud_5" to make the generated module easier to read.
Id EmitGetUserData(EmitContext& ctx, const IR::Value& reg) {
    const u32 index = static_cast<u32>(reg.ScalarReg());
    return ctx.Name(ctx.EmitFlatbufferLoad(ctx.Constant(ctx.U32[1], index)),
                    fmt::format("ud_{}", index));
}

// The low 16 bits of the instruction's flags hold the word's index in the flattened buffer, and 0
// means that none was assigned. `base` and `offset` matter just for the call into guest memory; a
// flattened read ignores them.
Id EmitReadConst(EmitContext& ctx, IR::Inst* inst, Id base, Id offset) {
    // A read the passes could not flatten is served from guest memory when
    // direct memory access is on; the passes refuse it otherwise.
    const u32 flat_index = static_cast<u32>(inst->Flags<u64>() & 0xFFFF);
    if (flat_index == 0 && ctx.read_const_dynamic.value != 0) {
        return ctx.OpFunctionCall(ctx.U32[1], ctx.read_const_dynamic, base, offset);
    }
    if (flat_index == 0) {
        throw EmitError("Constant read without a flattened user-data word");
    }
    return ctx.EmitFlatbufferLoad(ctx.Constant(ctx.U32[1], flat_index));
}

// The index counts dwords, and the buffer's start offset is added as for any other u32 load. No
// vector type is needed for a single element.
Id EmitReadConstBuffer(EmitContext& ctx, const IR::Value& handle, Id index) {
    return Load(ctx, handle, index, kU32, ctx.U32[1], {}, 1);
}

// Defines the load and the store of one type together so that they agree on view, element type and
// count. The type arguments are expressions on `ctx`, evaluated inside the generated functions,
// because type Ids differ from one context to the next.
#define KS_LOAD_STORE(Name, Kind, Scalar, Vector, Count)                                           \
    Id EmitLoadBuffer##Name(EmitContext& ctx, const IR::Value& handle, Id address) {               \
        return Load(ctx, handle, address, Kind, Scalar, Vector, Count);                            \
    }                                                                                              \
    Id EmitStoreBuffer##Name(EmitContext& ctx, const IR::Value& handle, Id address, Id value) {    \
        return Store(ctx, handle, address, value, Kind, Scalar, Count);                            \
    }
// Multi-component forms reuse the dword view with a higher count, so U32x3 at address 10 touches
// dwords 10, 11 and 12. U64 is a single element of its own view and not a pair of dwords.
KS_LOAD_STORE(U8, kU8, ctx.u8_id, Id{}, 1)
KS_LOAD_STORE(U16, kU16, ctx.u16_id, Id{}, 1)
KS_LOAD_STORE(U32, kU32, ctx.U32[1], Id{}, 1)
KS_LOAD_STORE(U32x2, kU32, ctx.U32[1], ctx.U32[2], 2)
KS_LOAD_STORE(U32x3, kU32, ctx.U32[1], ctx.U32[3], 3)
KS_LOAD_STORE(U32x4, kU32, ctx.U32[1], ctx.U32[4], 4)
KS_LOAD_STORE(U64, kU64, ctx.u64_id, Id{}, 1)
KS_LOAD_STORE(F32, kF32, ctx.F32[1], Id{}, 1)
KS_LOAD_STORE(F32x2, kF32, ctx.F32[1], ctx.F32[2], 2)
KS_LOAD_STORE(F32x3, kF32, ctx.F32[1], ctx.F32[3], 3)
KS_LOAD_STORE(F32x4, kF32, ctx.F32[1], ctx.F32[4], 4)
#undef KS_LOAD_STORE

#define KS_BUFFER_ATOMIC(Name, Instruction)                                                        \
    Id EmitBufferAtomic##Name##32(EmitContext& ctx, const IR::Value& handle, Id address,           \
                                  Id value) {                                                      \
        return Atomic(ctx, ctx.U32[1], Word(ctx, handle, address), spv::Op::Instruction, value);   \
    }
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
#undef KS_BUFFER_ATOMIC

#define KS_BUFFER_ATOMIC64(Name, Instruction)                                                      \
    Id EmitBufferAtomic##Name##64(EmitContext& ctx, const IR::Value& handle, Id address,           \
                                  Id value) {                                                      \
        return Atomic(ctx, ctx.u64_id, Qword(ctx, handle, address), spv::Op::Instruction, value);  \
    }
KS_BUFFER_ATOMIC64(IAdd, OpAtomicIAdd)
KS_BUFFER_ATOMIC64(SMin, OpAtomicSMin)
KS_BUFFER_ATOMIC64(UMin, OpAtomicUMin)
KS_BUFFER_ATOMIC64(SMax, OpAtomicSMax)
KS_BUFFER_ATOMIC64(UMax, OpAtomicUMax)
#undef KS_BUFFER_ATOMIC64

Id EmitBufferAtomicInc32(EmitContext& ctx, const IR::Value& handle, Id address) {
    // The instruction takes no value operand, so it cannot go through Atomic. It wraps from
    // 0xFFFFFFFF to 0 and returns the previous value.
    return ctx.EmitTyped(spv::Op::OpAtomicIIncrement, ctx.U32[1], Word(ctx, handle, address),
                         Scope(ctx), Semantics(ctx));
}
Id EmitBufferAtomicDec32(EmitContext& ctx, const IR::Value& handle, Id address) {
    // Wraps the other way, from 0 to 0xFFFFFFFF.
    return ctx.EmitTyped(spv::Op::OpAtomicIDecrement, ctx.U32[1], Word(ctx, handle, address),
                         Scope(ctx), Semantics(ctx));
}
Id EmitBufferAtomicCmpSwap32(EmitContext& ctx, const IR::Value& handle, Id address, Id value,
                             Id comparator) {
    // The two semantics apply to the equal and the unequal outcome. The new value comes before the
    // comparator in SPIR-V's operand order; both are u32, so swapping them would go unnoticed by
    // type checks. Memory changes if it equals the comparator, and the old contents are returned
    // either way.
    return ctx.OpAtomicCompareExchange(ctx.U32[1], Word(ctx, handle, address), Scope(ctx),
                                       Semantics(ctx), Semantics(ctx), value, comparator);
}
Id EmitBufferAtomicFCmpSwap32(EmitContext& ctx, const IR::Value& handle, Id address, Id value,
                              Id comparator) {
    // The exchange works on integers, so equality means identical bits: 0.0 and -0.0 do not match,
    // while a NaN matches the same NaN.
    const Id previous = ctx.OpAtomicCompareExchange(
        ctx.U32[1], Word(ctx, handle, address), Scope(ctx), Semantics(ctx), Semantics(ctx),
        ctx.OpBitcast(ctx.U32[1], value), ctx.OpBitcast(ctx.U32[1], comparator));
    return ctx.OpBitcast(ctx.F32[1], previous);
}
Id EmitBufferAtomicFMin32(EmitContext& ctx, const IR::Value& handle, Id address, Id value) {
    // The pointer is formed before the branch inside the helper, so both arms can use it.
    return EmulatedFloatMinMax(ctx, Word(ctx, handle, address), value, true);
}
Id EmitBufferAtomicFMax32(EmitContext& ctx, const IR::Value& handle, Id address, Id value) {
    return EmulatedFloatMinMax(ctx, Word(ctx, handle, address), value, false);
}

} // namespace Shader::Backend::SPIRV
