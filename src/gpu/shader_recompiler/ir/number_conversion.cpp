/*
 * Emits the arithmetic between what a host format holds and the numbers a guest shader works with.
 * The scalar read and write functions each switch on the conversion and are meant as inverses; the
 * four-component versions take a vector apart, run them on each component and rebuild it. Integer
 * data travels inside F32 values as raw bits, so bit casts surround the integer conversions. The
 * sRGB curves serve both the switches and the forced degamma, and the swizzle stands apart from
 * them.
 */
#include "gpu/shader_recompiler/ir/number_conversion.h"

#include <array>

#include "gpu/shim/assert.h"

namespace Shader::IR {

using AmdGpu::NumberConversion;

namespace {

/// The largest float below 2^32: every value up to it converts to a u32.
constexpr f32 kLargestBelowTwoTo32 = 4294967040.0f;

// Computes (2x + 1) / scale for the signed integer x in the value's bits. With scale 255, -128
// gives -1.0, 127 gives 1.0 and 0 gives 1/255, so no input yields zero.
F32 SnormNzRead(IREmitter& ir, const F32& value, f32 scale) {
    const U32 bits = ir.BitCast<U32>(value);
    const U32 odd = U32{ir.IAdd(U32{ir.IMul(bits, ir.Imm32(2u))}, ir.Imm32(1u))};
    return F32{ir.FPDiv(F32{ir.ConvertSToF(32, 32, odd)}, ir.Imm32(scale))};
}

// Inverts the read as (v * scale - 1) / 2: with scale 255, 1.0 gives 127 and -1.0 gives -128. The
// clamp keeps the integer within the format's range.
F32 SnormNzWrite(IREmitter& ir, const F32& value, f32 scale) {
    const F32 clamped = F32{ir.FPClamp(value, ir.Imm32(-1.0f), ir.Imm32(1.0f))};
    const F32 scaled =
        F32{ir.FPDiv(F32{ir.FPSub(F32{ir.FPMul(clamped, ir.Imm32(scale))}, ir.Imm32(1.0f))},
                     ir.Imm32(2.0f))};
    return ir.BitCast<F32>(U32{ir.ConvertFToS(32, scaled)});
}

} // namespace

F32 ApplyReadNumberConversion(IREmitter& ir, const F32& value, NumberConversion conversion) {
    switch (conversion) {
    case NumberConversion::None:
        return value;
    case NumberConversion::UintToUscaled:
        // The bits are an integer, so they are cast before converting: 0x00000005 becomes 5.0,
        // where reading them as a float would give a tiny denormal.
        return F32{ir.ConvertUToF(32, 32, ir.BitCast<U32>(value))};
    case NumberConversion::SintToSscaled:
        return F32{ir.ConvertSToF(32, 32, ir.BitCast<U32>(value))};
    case NumberConversion::UnormToUbnorm:
        // Stretches 0..1 to -1..1, so 0.5 becomes 0.0.
        return F32{ir.FPSub(F32{ir.FPMul(value, ir.Imm32(2.0f))}, ir.Imm32(1.0f))};
    case NumberConversion::Sint8ToSnormNz:
        return SnormNzRead(ir, value, 255.0f);
    case NumberConversion::Sint16ToSnormNz:
        return SnormNzRead(ir, value, 65535.0f);
    case NumberConversion::Uint32ToUnorm:
        // Divides by 2^32, so 0x80000000 reads as 0.5.
        return F32{ir.FPDiv(F32{ir.ConvertUToF(32, 32, ir.BitCast<U32>(value))},
                            ir.Imm32(4294967296.0f))};
    case NumberConversion::SrgbToLinear:
        return ApplyGammaToLinear(ir, value);
    default:
        UNREACHABLE();
    }
}

F32 ApplyWriteNumberConversion(IREmitter& ir, const F32& value, NumberConversion conversion) {
    switch (conversion) {
    case NumberConversion::None:
        return value;
    case NumberConversion::UintToUscaled:
        // The integer is returned as bits in an F32, the form in which the read side takes it.
        return ir.BitCast<F32>(U32{ir.ConvertFToU(32, value)});
    case NumberConversion::SintToSscaled:
        return ir.BitCast<F32>(U32{ir.ConvertFToS(32, value)});
    case NumberConversion::UnormToUbnorm:
        return F32{ir.FPDiv(F32{ir.FPAdd(value, ir.Imm32(1.0f))}, ir.Imm32(2.0f))};
    case NumberConversion::Sint8ToSnormNz:
        return SnormNzWrite(ir, value, 255.0f);
    case NumberConversion::Sint16ToSnormNz:
        return SnormNzWrite(ir, value, 65535.0f);
    case NumberConversion::Uint32ToUnorm: {
        // 1.0 x 2^32 is past the u32 range: the product is kept below 2^32
        // and 1.0 and above store all ones.
        const F32 clamped = F32{ir.FPClamp(value, ir.Imm32(0.0f), ir.Imm32(1.0f))};
        // The largest float under 1.0 gives exactly the limit, so the minimum changes the product
        // for 1.0 alone.
        const F32 scaled = F32{ir.FPMin(F32{ir.FPMul(clamped, ir.Imm32(4294967296.0f))},
                                        ir.Imm32(kLargestBelowTwoTo32))};
        const U32 bits = U32{ir.ConvertFToU(32, scaled)};
        const U1 full = ir.FPGreaterThanEqual(clamped, ir.Imm32(1.0f));
        // Without the select, 1.0 would store 0xFFFFFF00, the limit's integer value.
        return ir.BitCast<F32>(U32{ir.Select(full, ir.Imm32(0xFFFFFFFFu), bits)});
    }
    case NumberConversion::SrgbToLinear:
        return ApplyLinearToGamma(ir, value);
    default:
        UNREACHABLE();
    }
}

Value ApplyReadNumberConversionVec4(IREmitter& ir, const Value& value,
                                    NumberConversion conversion) {
    // Returning early leaves the vector untouched and emits no extracts.
    if (conversion == NumberConversion::None) {
        return value;
    }
    std::array<Value, 4> out;
    for (u32 i = 0; i < 4; ++i) {
        out[i] = ApplyReadNumberConversion(ir, F32{ir.CompositeExtract(value, i)}, conversion);
    }
    return ir.CompositeConstruct(out[0], out[1], out[2], out[3]);
}

Value ApplyWriteNumberConversionVec4(IREmitter& ir, const Value& value,
                                     NumberConversion conversion) {
    if (conversion == NumberConversion::None) {
        return value;
    }
    std::array<Value, 4> out;
    for (u32 i = 0; i < 4; ++i) {
        out[i] = ApplyWriteNumberConversion(ir, F32{ir.CompositeExtract(value, i)}, conversion);
    }
    return ir.CompositeConstruct(out[0], out[1], out[2], out[3]);
}

F32 ApplyGammaToLinear(IREmitter& ir, const F32& c) {
    // The factor is 1/1.055; an input of 0.5 gives about 0.214.
    const F32 hi = ir.FPPow(
        F32{ir.FPMul(F32{ir.FPAdd(c, ir.Imm32(0.055f))}, ir.Imm32(0.94786733f))}, ir.Imm32(2.4f));
    const F32 lo = F32{ir.FPMul(c, ir.Imm32(0.07739938f))};
    // Both curves are emitted and one is picked, so a negative input takes the linear piece and
    // not the power of a negative base.
    return F32{ir.Select(ir.FPGreaterThan(c, ir.Imm32(0.04045f)), hi, lo)};
}

F32 ApplyLinearToGamma(IREmitter& ir, const F32& c) {
    // The clamp also keeps the power's base from being negative.
    const F32 clamped = F32{ir.FPClamp(c, ir.Imm32(0.0f), ir.Imm32(1.0f))};
    const F32 hi = F32{ir.FPSub(
        F32{ir.FPMul(F32{ir.FPPow(clamped, ir.Imm32(1.0f / 2.4f))}, ir.Imm32(1.055f))},
        ir.Imm32(0.055f))};
    const F32 lo = F32{ir.FPMul(clamped, ir.Imm32(12.92f))};
    return F32{ir.Select(ir.FPGreaterThan(clamped, ir.Imm32(0.0031308f)), hi, lo)};
}

Value ApplyForceDegamma(IREmitter& ir, const Value& value) {
    const F32 r = ApplyGammaToLinear(ir, F32{ir.CompositeExtract(value, 0)});
    const F32 g = ApplyGammaToLinear(ir, F32{ir.CompositeExtract(value, 1)});
    const F32 b = ApplyGammaToLinear(ir, F32{ir.CompositeExtract(value, 2)});
    // Alpha is not gamma encoded, so it passes unchanged.
    const F32 a = F32{ir.CompositeExtract(value, 3)};
    return ir.CompositeConstruct(r, g, b, a);
}

Value ApplySwizzle(IREmitter& ir, const Value& value, AmdGpu::CompMapping swizzle) {
    const std::array<u32, 4> selects{static_cast<u32>(swizzle.r), static_cast<u32>(swizzle.g),
                                     static_cast<u32>(swizzle.b), static_cast<u32>(swizzle.a)};
    // Selects 4 to 7 name the value's own components, so this order is the identity.
    if (selects == std::array<u32, 4>{4, 5, 6, 7}) {
        return value;
    }
    const bool constant = selects[0] < 4 || selects[1] < 4 || selects[2] < 4 || selects[3] < 4;
    if (constant) {
        const Value k =
            ir.CompositeConstruct(ir.Imm32(0.0f), ir.Imm32(1.0f), ir.Imm32(0.0f), ir.Imm32(0.0f));
        // The selects index both vectors in a row, 0 to 3 in k and 4 to 7 in value: {4, 5, 6, 1}
        // keeps three components and sets the last to 1.0.
        return ir.CompositeShuffle(k, value, selects[0], selects[1], selects[2], selects[3]);
    }
    // Every select is at least 4 here, so the subtraction cannot wrap; {6, 5, 4, 7} becomes {2, 1,
    // 0, 3}.
    return ir.CompositeShuffle(value, value, selects[0] - 4, selects[1] - 4, selects[2] - 4,
                               selects[3] - 4);
}

} // namespace Shader::IR
