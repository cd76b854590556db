// Composite inserts, two- and three-component shuffles, the two-by-two
// constructions and the 64-bit bit-field insert.

#include "gpu/shader_recompiler/backend/spirv/emit_context.h"
#include "gpu/shader_recompiler/backend/spirv/emit_instructions.h"

namespace Shader::Backend::SPIRV {

// Each expansion is one emitter whose result type is entry N of the given family in ctx. The
// instruction takes the object before the composite, the reverse of the parameter order here. The
// index is a literal operand, so it must be known while recompiling and be below N.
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
    // Indices run through the components of a and then on into b: with two-component inputs, 0 and
    // 1 pick from a, 2 and 3 from b. The number of indices must match the size of the result type.
    return ctx.OpVectorShuffle(ctx.U32[2], a, b, i0, i1);
}
Id EmitCompositeShuffleU32x3(EmitContext& ctx, Id a, Id b, u32 i0, u32 i1, u32 i2) {
    return ctx.OpVectorShuffle(ctx.U32[3], a, b, i0, i1, i2);
}
Id EmitCompositeShuffleF32x2(EmitContext& ctx, Id a, Id b, u32 i0, u32 i1) {
    return ctx.OpVectorShuffle(ctx.F32[2], a, b, i0, i1);
}
Id EmitCompositeShuffleF32x3(EmitContext& ctx, Id a, Id b, u32 i0, u32 i1, u32 i2) {
    return ctx.OpVectorShuffle(ctx.F32[3], a, b, i0, i1, i2);
}

Id EmitCompositeConstructU32x2x2(EmitContext& ctx, Id a, Id b) {
    // Constituents that are vectors are joined end to end, so a two-component a fills components 0
    // and 1, and b fills 2 and 3.
    return ctx.OpCompositeConstruct(ctx.U32[4], a, b);
}
Id EmitCompositeConstructF32x2x2(EmitContext& ctx, Id a, Id b) {
    return ctx.OpCompositeConstruct(ctx.F32[4], a, b);
}

Id EmitBitFieldInsert64(EmitContext& ctx, Id base, Id insert, Id offset, Id count) {
    // Base and insert must have the 64-bit result type. A count of 0 yields base unchanged.
    return ctx.OpBitFieldInsert(ctx.u64_id, base, insert, offset, count);
}

} // namespace Shader::Backend::SPIRV
