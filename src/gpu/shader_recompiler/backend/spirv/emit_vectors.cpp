// Composite inserts and shuffles, the two-by-two constructions, the 2x16
// integer packs and the 64-bit bit-field insert.

#include "gpu/shader_recompiler/backend/spirv/emit_context.h"
#include "gpu/shader_recompiler/backend/spirv/emit_instructions.h"

namespace Shader::Backend::SPIRV {
namespace {

Id U32(EmitContext& ctx, u32 value) {
    return ctx.Constant(ctx.U32[1], value);
}

} // namespace

#define KS_INSERT(Name, Family, N)                                                                 \
    Id EmitCompositeInsert##Name(EmitContext& ctx, Id composite, Id object, u32 index) {           \
        return ctx.OpCompositeInsert(ctx.Family[N], object, composite, index);                     \
    }
KS_INSERT(U32x2, U32, 2)
KS_INSERT(U32x3, U32, 3)
KS_INSERT(U32x4, U32, 4)
KS_INSERT(F32x2, F32, 2)
KS_INSERT(F32x3, F32, 3)
KS_INSERT(F32x4, F32, 4)
#undef KS_INSERT

Id EmitCompositeShuffleU32x2(EmitContext& ctx, Id a, Id b, u32 i0, u32 i1) {
    return ctx.OpVectorShuffle(ctx.U32[2], a, b, i0, i1);
}
Id EmitCompositeShuffleU32x3(EmitContext& ctx, Id a, Id b, u32 i0, u32 i1, u32 i2) {
    return ctx.OpVectorShuffle(ctx.U32[3], a, b, i0, i1, i2);
}
Id EmitCompositeShuffleU32x4(EmitContext& ctx, Id a, Id b, u32 i0, u32 i1, u32 i2, u32 i3) {
    return ctx.OpVectorShuffle(ctx.U32[4], a, b, i0, i1, i2, i3);
}
Id EmitCompositeShuffleF32x2(EmitContext& ctx, Id a, Id b, u32 i0, u32 i1) {
    return ctx.OpVectorShuffle(ctx.F32[2], a, b, i0, i1);
}
Id EmitCompositeShuffleF32x3(EmitContext& ctx, Id a, Id b, u32 i0, u32 i1, u32 i2) {
    return ctx.OpVectorShuffle(ctx.F32[3], a, b, i0, i1, i2);
}
Id EmitCompositeShuffleF32x4(EmitContext& ctx, Id a, Id b, u32 i0, u32 i1, u32 i2, u32 i3) {
    return ctx.OpVectorShuffle(ctx.F32[4], a, b, i0, i1, i2, i3);
}

Id EmitCompositeConstructU32x2x2(EmitContext& ctx, Id a, Id b) {
    return ctx.OpCompositeConstruct(ctx.U32[4], a, b);
}
Id EmitCompositeConstructF32x2x2(EmitContext& ctx, Id a, Id b) {
    return ctx.OpCompositeConstruct(ctx.F32[4], a, b);
}

// Each component keeps its low 16 bits; the second lands in bits 16-31.
Id EmitPackUint2x16(EmitContext& ctx, Id value) {
    const Id words = ctx.OpBitcast(ctx.U32[2], value);
    return ctx.OpBitFieldInsert(ctx.U32[1], ctx.OpCompositeExtract(ctx.U32[1], words, 0u),
                                ctx.OpCompositeExtract(ctx.U32[1], words, 1u), U32(ctx, 16),
                                U32(ctx, 16));
}
Id EmitPackSint2x16(EmitContext& ctx, Id value) {
    return EmitPackUint2x16(ctx, value);
}
Id EmitUnpackUint2x16(EmitContext& ctx, Id value) {
    const Id low = ctx.OpBitFieldUExtract(ctx.U32[1], value, U32(ctx, 0), U32(ctx, 16));
    const Id high = ctx.OpBitFieldUExtract(ctx.U32[1], value, U32(ctx, 16), U32(ctx, 16));
    return ctx.OpBitcast(ctx.F32[2], ctx.OpCompositeConstruct(ctx.U32[2], low, high));
}
Id EmitUnpackSint2x16(EmitContext& ctx, Id value) {
    const Id low = ctx.OpBitFieldSExtract(ctx.U32[1], value, U32(ctx, 0), U32(ctx, 16));
    const Id high = ctx.OpBitFieldSExtract(ctx.U32[1], value, U32(ctx, 16), U32(ctx, 16));
    return ctx.OpBitcast(ctx.F32[2], ctx.OpCompositeConstruct(ctx.U32[2], low, high));
}

Id EmitBitFieldInsert64(EmitContext& ctx, Id base, Id insert, Id offset, Id count) {
    return ctx.OpBitFieldInsert(ctx.u64_id, base, insert, offset, count);
}

} // namespace Shader::Backend::SPIRV
