#pragma once

// Conversions between the raw bits a host format reads or writes and the
// numbers a guest shader expects (scaled integers, normalised values without
// zero, 32-bit unsigned normalised, biased, sRGB), and the descriptor swizzle
// of a four-component value. Each emits IR at the emitter's insertion point.

#include "gpu/shader_recompiler/ir/ir_emitter.h"
#include "gpu/video_core/amdgpu/pixel_format.h"

namespace Shader::IR {

F32 ApplyReadNumberConversion(IREmitter& ir, const F32& value, AmdGpu::NumberConversion conversion);
/// Conversion 6 saturates: 1.0 and above store 0xFFFFFFFF, 0.0 and below 0.
/// Conversion 7 encodes linear values as sRGB, clamped to 0..1.
F32 ApplyWriteNumberConversion(IREmitter& ir, const F32& value,
                               AmdGpu::NumberConversion conversion);
Value ApplyReadNumberConversionVec4(IREmitter& ir, const Value& value,
                                    AmdGpu::NumberConversion conversion);
Value ApplyWriteNumberConversionVec4(IREmitter& ir, const Value& value,
                                     AmdGpu::NumberConversion conversion);
F32 ApplyGammaToLinear(IREmitter& ir, const F32& c);
F32 ApplyLinearToGamma(IREmitter& ir, const F32& c);
Value ApplyForceDegamma(IREmitter& ir, const Value& value);
Value ApplySwizzle(IREmitter& ir, const Value& value, AmdGpu::CompMapping swizzle);

} // namespace Shader::IR
