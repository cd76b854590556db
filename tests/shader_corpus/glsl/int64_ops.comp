#version 450
#extension GL_ARB_gpu_shader_int64 : require
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// 64-bit integer adds, subtracts, shifts, compares, min/max and logic.
void main() {
    uint i = gl_LocalInvocationID.x;
    uint64_t x = packUint2x32(uvec2(a[i], a[i + 64u]));
    uint64_t y = packUint2x32(uvec2(a[i + 128u], a[i + 192u] >> 4));
    int64_t sx = int64_t(x);
    uint64_t sum = x + y;
    uint64_t diff = x - y;
    uint64_t sh = (x << (a[i] & 63u)) ^ (y >> (a[i + 1u] & 63u));
    int64_t ash = sx >> (a[i + 2u] & 63u);
    uint64_t m = max(x, y) ^ min(x, y);
    int64_t sm = min(sx, int64_t(y)) + max(sx, -int64_t(y));
    uint64_t sel = x < y ? x & y : x | y;
    bool less = sx < int64_t(y);
    uvec2 r = unpackUint2x32(sum ^ diff ^ sh ^ uint64_t(ash) ^ m ^ uint64_t(sm) ^ sel);
    o[i] = r.x;
    o[i + 64u] = r.y ^ (less ? 1u : 0u);
}
