#version 450
#extension GL_ARB_gpu_shader_int64 : require
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// 64-bit products (low halves, cross terms and high words of 32x32) and a
// 64-bit multiply-accumulate loop.
void main() {
    uint i = gl_LocalInvocationID.x;
    uint64_t x = packUint2x32(uvec2(a[i], a[i + 64u]));
    uint64_t y = packUint2x32(uvec2(a[i + 128u], a[i + 192u]));
    uint64_t prod = x * y;
    int64_t sprod = int64_t(x) * int64_t(int(a[i + 3u]));
    uint64_t wide = uint64_t(a[i]) * uint64_t(a[i + 1u]);
    uint64_t acc = 1ul;
    for (uint k = 0u; k < (a[i] & 7u); ++k) {
        acc = acc * 0x9E3779B97F4A7C15ul + uint64_t(k);
    }
    uvec2 r = unpackUint2x32(prod ^ uint64_t(sprod) ^ acc);
    uvec2 w = unpackUint2x32(wide);
    o[i] = r.x ^ w.x;
    o[i + 64u] = r.y ^ w.y;
}
