// Integer 2x16 packing: the two lanes are f32 values holding integer bits
// (as the 4x8 and 2_10_10_10 integer forms); packing keeps the low 16 bits
// of each, unpacking zero- or sign-extends each half.

#include "gpu/shader_recompiler/backend/spirv/emit_context.h"
#include "gpu/shader_recompiler/backend/spirv/emit_instructions.h"

namespace Shader::Backend::SPIRV {
namespace {

Id Pack(EmitContext& ctx, Id value) {
    const Id words = ctx.OpBitcast(ctx.U32[2], value);
    return ctx.OpBitFieldInsert(ctx.U32[1], ctx.OpCompositeExtract(ctx.U32[1], words, 0u),
                                ctx.OpCompositeExtract(ctx.U32[1], words, 1u),
                                ctx.Constant(ctx.U32[1], 16u), ctx.Constant(ctx.U32[1], 16u));
}

Id Unpack(EmitContext& ctx, Id value, bool is_signed) {
    const Id sixteen = ctx.Constant(ctx.U32[1], 16u);
    const auto half = [&](Id offset) {
        return is_signed ? ctx.OpBitFieldSExtract(ctx.U32[1], value, offset, sixteen)
                         : ctx.OpBitFieldUExtract(ctx.U32[1], value, offset, sixteen);
    };
    const Id low = half(ctx.u32_zero_value);
    const Id high = half(sixteen);
    return ctx.OpBitcast(ctx.F32[2], ctx.OpCompositeConstruct(ctx.U32[2], low, high));
}

} // namespace

Id EmitPackUint2x16(EmitContext& ctx, Id value) {
    return Pack(ctx, value);
}
Id EmitPackSint2x16(EmitContext& ctx, Id value) {
    return Pack(ctx, value);
}
Id EmitUnpackUint2x16(EmitContext& ctx, Id value) {
    return Unpack(ctx, value, false);
}
Id EmitUnpackSint2x16(EmitContext& ctx, Id value) {
    return Unpack(ctx, value, true);
}

} // namespace Shader::Backend::SPIRV
