// Four-component shuffles: component k of the result is component
// index_k of the concatenation of both operands (0-3 the first, 4-7 the second).

#include "gpu/shader_recompiler/backend/spirv/emit_context.h"
#include "gpu/shader_recompiler/backend/spirv/emit_instructions.h"

namespace Shader::Backend::SPIRV {

Id EmitCompositeShuffleU32x4(EmitContext& ctx, Id a, Id b, u32 i0, u32 i1, u32 i2, u32 i3) {
    return ctx.OpVectorShuffle(ctx.U32[4], a, b, i0, i1, i2, i3);
}

Id EmitCompositeShuffleF32x4(EmitContext& ctx, Id a, Id b, u32 i0, u32 i1, u32 i2, u32 i3) {
    return ctx.OpVectorShuffle(ctx.F32[4], a, b, i0, i1, i2, i3);
}

} // namespace Shader::Backend::SPIRV
