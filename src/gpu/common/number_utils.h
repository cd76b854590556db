// Conversions of the GPU's small float and normalised integer encodings to
// 32-bit floats (colour-buffer clear values). Nothing is clamped.
#pragma once

#include "gpu/shim/types.h"

namespace NumberUtils {

/// Unsigned 11-bit float: exponent bits 6-10, mantissa bits 0-5.
f32 Uf11ToF32(u16 value);
/// Unsigned 10-bit float: exponent bits 5-9, mantissa bits 0-4.
f32 Uf10ToF32(u16 value);
/// IEEE 754 binary16 to binary32, exactly (subnormals, infinities and NaNs included).
f32 Uf16ToF32(u16 value);

// x * (1 / (2^n - 1)) in single precision.
f32 U2ToUnorm(u8 value);
f32 U4ToUnorm(u8 value);
f32 U5ToUnorm(u8 value);
f32 U6ToUnorm(u8 value);
f32 U8ToUnorm(u8 value);
f32 U10ToUnorm(u16 value);
f32 U16ToUnorm(u16 value);

// Already sign-extended x * (1 / (2^(n-1) - 1)); S2 returns x unchanged.
f32 S2ToSnorm(s8 value);
f32 S4ToSnorm(s8 value);
f32 S5ToSnorm(s8 value);
f32 S6ToSnorm(s8 value);
f32 S8ToSnorm(s8 value);
f32 S10ToSnorm(s16 value);
f32 S16ToSnorm(s16 value);

} // namespace NumberUtils
