#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// Signed zeros, infinities and NaN through arithmetic, negation, abs and
// comparisons, without denormals (which may be flushed) or min/max (which
// GLSL leaves open for NaN): every word is defined.
float Special(uint k, uint bits) {
    switch (k % 6u) {
    case 0u: return uintBitsToFloat(0x7FC00000u);             // NaN
    case 1u: return uintBitsToFloat(0x80000000u);             // -0
    case 2u: return uintBitsToFloat(0x7F800000u);             // +inf
    case 3u: return uintBitsToFloat(0xFF800000u);             // -inf
    case 4u: return 0.0;
    default: return uintBitsToFloat((bits & 0x807FFFFFu) | 0x3F000000u); // normal
    }
}
void main() {
    uint i = gl_LocalInvocationID.x;
    float x = Special(i, a[i]);
    float y = Special(i / 6u, a[i + 64u]);
    uint cls = (isnan(x) ? 1u : 0u) | (isinf(x) ? 2u : 0u) | (x < y ? 4u : 0u) |
               (x == y ? 8u : 0u) | (x >= y ? 16u : 0u) | (isnan(x * y) ? 32u : 0u) |
               (isinf(x + y) ? 64u : 0u) | (x != y ? 128u : 0u) | (isnan(x - y) ? 256u : 0u);
    o[i] = cls;
    o[i + 64u] = floatBitsToUint(abs(x) * 2.0 - y);
    o[i + 128u] = (floatBitsToUint(x) & 0x7FFFFFFFu) > 0x7F800000u
                      ? 1u
                      : floatBitsToUint(-x) ^ floatBitsToUint(x * -1.0);
}
