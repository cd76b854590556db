#version 450
// Signed zeros, infinities, NaNs and denormals through min/max, abs,
// negation, additions of zero, comparisons and class tests (sign() has a
// shader of its own, float_sign). The values are built from
// the lane index so that no compiler folds them.
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };

// Lane bits 0-2 pick the class (zero, infinity, NaN, denormal, normal,
// largest finite, smallest normal, one), bit 3 the sign.
uint EdgeBits(uint k, uint salt) {
    uint c = k & 7u;
    uint c0 = c & 1u, c1 = (c >> 1) & 1u, c2 = c >> 2;
    uint exponent = (c0 ^ c1) * (1u - c2) * 0xFFu      // infinity, NaN
                  + c2 * (1u - c0) * (1u - c1) * 0x7Fu  // normal: 1.x
                  + c2 * (1u - c0) * c1 * 0xFEu         // largest finite
                  + c2 * c0 * (1u - c1) * 1u            // smallest normal
                  + c2 * c0 * c1 * 0x7Fu;               // one
    uint mantissa = (1u - c2) * c1 * (1u - c0) * 0x400000u           // quiet NaN
                  + (1u - c2) * c1 * c0 * (((salt * 2654435761u) >> 9) | 1u) // denormal
                  + c2 * (1u - c0) * (salt & 0x7FFFFFu)                // normal
                  + c2 * (1u - c0) * c1 * 0x7FFFFFu;                   // largest finite
    return ((k >> 3) & 1u) << 31 | exponent << 23 | (mantissa & 0x7FFFFFu);
}

void main() {
    uint i = gl_LocalInvocationIndex;
    float x = uintBitsToFloat(EdgeBits(i, a[i]));
    float y = uintBitsToFloat(EdgeBits(i * 5u + p[0].x, a[i + 64u]));
    float zero = uintBitsToFloat(p[1].z);                // +0.0 from the uniform block
    o[i] = floatBitsToUint(x * y) ^ floatBitsToUint(y - x);
    o[i + 64u] = floatBitsToUint(x + zero) ^ (floatBitsToUint(-x) << 1);
    o[i + 128u] = floatBitsToUint(min(x, y)) ^ floatBitsToUint(max(abs(x), y) * 0.5);
    o[i + 192u] = (x < y ? 1u : 0u) | (x == y ? 2u : 0u) | (isnan(x) ? 4u : 0u) |
                  (isinf(y) ? 8u : 0u) | (x * zero == zero ? 16u : 0u) |
                  floatBitsToUint(x - x) & 0x80000000u;
}
