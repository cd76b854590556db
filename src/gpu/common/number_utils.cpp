/*
 * Turns packed GPU number encodings into 32-bit floats by three routes. Half floats come from
 * tables built at compile time, whose entries are added as raw bits; the 11- and 10-bit floats
 * share one arithmetic template; normalised integers are multiplied by a per-width scale. No
 * mutable state is kept, so calls may come in whatever order and from several threads.
 */
#include "gpu/common/number_utils.h"

#include <array>
#include <bit>
#include <cmath>

namespace NumberUtils {
namespace {

// Table-driven half-to-float: per sign-and-exponent (64 entries) an offset
// into the mantissa table and an exponent base.
struct HalfTables {
    std::array<u32, 2048> mantissa{};
    std::array<u32, 64> exponent{};
    std::array<u16, 64> offset{};
};

// Normalises a subnormal half mantissa by shifting until bit 23 is set, lowering the exponent by
// one per shift; e wraps modulo 2^32 and the final addition brings it back. For i = 1, ten shifts
// give 0x33800000, which is 2^-24. Zero must not be passed, as the loop would never end.
constexpr u32 ConvertSubnormalMantissa(u32 i) {
    u32 m = i << 13;
    u32 e = 0;
    while ((m & 0x00800000u) == 0) {
        e -= 0x00800000u;
        m <<= 1;
    }
    m &= ~0x00800000u;
    e += 0x38800000u;
    return m | e;
}

constexpr HalfTables MakeHalfTables() {
    HalfTables t{};
    t.mantissa[0] = 0;
    for (u32 i = 1; i < 1024; ++i) {
        t.mantissa[i] = ConvertSubnormalMantissa(i);
    }
    for (u32 i = 1024; i < 2048; ++i) {
        t.mantissa[i] = 0x38000000u + ((i - 1024) << 13);
    }
    t.exponent[0] = 0;
    for (u32 i = 1; i < 31; ++i) {
        t.exponent[i] = i << 23;
    }
    // Adds 143 to the exponent 112 already in the mantissa entry, giving the 255 that marks
    // infinity or NaN.
    t.exponent[31] = 0x47800000u;
    t.exponent[32] = 0x80000000u;
    for (u32 i = 33; i < 63; ++i) {
        t.exponent[i] = 0x80000000u + ((i - 32) << 23);
    }
    t.exponent[63] = 0xC7800000u;
    for (u32 i = 0; i < 64; ++i) {
        // Zero exponents select the subnormal half of the mantissa table, the others the normal
        // half.
        t.offset[i] = (i == 0 || i == 32) ? 0 : 1024;
    }
    return t;
}

constexpr HalfTables kHalf = MakeHalfTables();

template <u32 MantissaBits>
f32 SmallFloatToF32(u16 value) {
    const u32 exponent = (value >> MantissaBits) & 0x1F;
    const u32 mantissa = value & ((1u << MantissaBits) - 1);
    if (exponent == 31) {
        return std::bit_cast<f32>(0x7F800000u + mantissa);
    }
    if (exponent == 0) {
        // There is no implicit leading one here: with 6 mantissa bits, mantissa 1 gives 2^-20.
        return std::ldexp(static_cast<f32>(mantissa), -14 - static_cast<int>(MantissaBits));
    }
    const f32 fraction = 1.0f + static_cast<f32>(mantissa) / static_cast<f32>(1u << MantissaBits);
    return std::ldexp(fraction, static_cast<int>(exponent) - 15);
}

template <u32 Bits>
constexpr f32 kUnormScale = 1.0f / static_cast<f32>((1u << Bits) - 1);

// The most negative input falls below -1: for 8 bits, -128 / 127 is about -1.008.
template <u32 Bits>
constexpr f32 kSnormScale = 1.0f / static_cast<f32>((1u << (Bits - 1)) - 1);

} // namespace

f32 Uf11ToF32(u16 value) {
    return SmallFloatToF32<6>(value);
}

f32 Uf10ToF32(u16 value) {
    return SmallFloatToF32<5>(value);
}

f32 Uf16ToF32(u16 value) {
    const u32 high = value >> 10;
    // For 0x3C00, high is 15 and the sum 0x38000000 + 0x07800000 is 0x3F800000, or 1.0.
    const u32 bits = kHalf.mantissa[kHalf.offset[high] + (value & 0x3FFu)] + kHalf.exponent[high];
    return std::bit_cast<f32>(bits);
}

f32 U2ToUnorm(u8 value) {
    return static_cast<f32>(value) * kUnormScale<2>;
}
f32 U4ToUnorm(u8 value) {
    return static_cast<f32>(value) * kUnormScale<4>;
}
f32 U5ToUnorm(u8 value) {
    return static_cast<f32>(value) * kUnormScale<5>;
}
f32 U6ToUnorm(u8 value) {
    return static_cast<f32>(value) * kUnormScale<6>;
}
f32 U8ToUnorm(u8 value) {
    return static_cast<f32>(value) * kUnormScale<8>;
}
f32 U10ToUnorm(u16 value) {
    return static_cast<f32>(value) * kUnormScale<10>;
}
f32 U16ToUnorm(u16 value) {
    return static_cast<f32>(value) * kUnormScale<16>;
}

f32 S2ToSnorm(s8 value) {
    return static_cast<f32>(value);
}
f32 S4ToSnorm(s8 value) {
    return static_cast<f32>(value) * kSnormScale<4>;
}
f32 S5ToSnorm(s8 value) {
    return static_cast<f32>(value) * kSnormScale<5>;
}
f32 S6ToSnorm(s8 value) {
    return static_cast<f32>(value) * kSnormScale<6>;
}
f32 S8ToSnorm(s8 value) {
    return static_cast<f32>(value) * kSnormScale<8>;
}
f32 S10ToSnorm(s16 value) {
    return static_cast<f32>(value) * kSnormScale<10>;
}
f32 S16ToSnorm(s16 value) {
    return static_cast<f32>(value) * kSnormScale<16>;
}

} // namespace NumberUtils
