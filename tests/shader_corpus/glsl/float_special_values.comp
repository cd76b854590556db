#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// NaN, signed zeros, infinities, normals and denormals through arithmetic,
// comparisons, min/max and classification. Words 0-63 hold results GLSL
// defines for every input; 64-127 min/max (undefined for NaN operands, either
// zero for zeros of both signs); 128-191 arithmetic on denormals (which an
// implementation may flush). RADV's code holds opcodes the translator
// refuses (an ordered compare, an else arm's s_andn2_saveexec_b64).
float Special(uint k, uint bits) {
    switch (k & 7u) {
    case 0u: return uintBitsToFloat(0x7FC00000u);             // NaN
    case 1u: return uintBitsToFloat(0x80000000u);             // -0
    case 2u: return uintBitsToFloat(0x7F800000u);             // +inf
    case 3u: return uintBitsToFloat(0xFF800000u);             // -inf
    case 4u: return uintBitsToFloat((bits & 0x7FFFFFu) | 1u); // denormal
    case 5u: return 0.0;
    default: return uintBitsToFloat((bits & 0x807FFFFFu) | 0x3F000000u); // normal
    }
}
void main() {
    uint i = gl_LocalInvocationID.x;
    float x = Special(i, a[i]);
    float y = Special(i >> 3, a[i + 64u]);
    bool no_denormal = (i & 7u) != 4u && (i >> 3 & 7u) != 4u;
    uint cls = (isnan(x) ? 1u : 0u) | (isinf(x) ? 2u : 0u);
    if (no_denormal) {
        float r = abs(x) * 2.0 - y;
        cls |= (x < y ? 4u : 0u) | (x == y ? 8u : 0u) | (x >= y ? 16u : 0u) |
               (isnan(x * y) ? 32u : 0u) | (isinf(x + y) ? 64u : 0u) |
               (!isnan(x) && (floatBitsToUint(-x) >> 31) != 0u ? 128u : 0u) |
               (isnan(r) ? 0u : floatBitsToUint(r) & 0xFFFFFF00u);
    }
    o[i] = cls;
    o[i + 64u] = floatBitsToUint(min(x, y)) ^ floatBitsToUint(max(x, y));
    o[i + 128u] = floatBitsToUint(x + y) ^ floatBitsToUint(x * 0.5);
}
