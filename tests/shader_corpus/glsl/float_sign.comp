#version 450
// sign() of signed zeros, infinities, denormals and normals. RADV computes it
// as an integer clamp of the bits of 0.0 + x, which turns -0.0 into +0.0.
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
void main() {
    uint i = gl_LocalInvocationIndex;
    uint k = i & 3u;   // zero, infinity, denormal, normal
    uint exponent = (k == 1u ? 0xFFu : 0u) + (k == 3u ? (a[i] >> 24) % 200u + 20u : 0u);
    uint mantissa = k >= 2u ? (a[i] & 0x7FFFFFu) | 1u : 0u;
    float x = uintBitsToFloat((i >> 2 & 1u) << 31 | exponent << 23 | mantissa);
    o[i] = floatBitsToUint(sign(x));
}
