// push: 4
#version 450
#extension GL_ARB_gpu_shader_int64 : require
layout(local_size_x = 64) in;
layout(push_constant) uniform Push { uint lo; uint hi; uint shift; uint add; } pc;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// 64-bit values the same in every lane (push constants, the uniform block):
// scalar 64-bit adds, shifts, logic and compares.
void main() {
    uint i = gl_LocalInvocationID.x;
    uint64_t u = packUint2x32(uvec2(pc.lo, pc.hi));
    uint64_t v = packUint2x32(uvec2(p[0].x, p[0].y)) << 7;
    uint s = pc.shift & 63u;
    uint64_t t = (u << s) + (v ^ u) - uint64_t(pc.add);
    int64_t st = int64_t(u) >> (s & 31u);
    uint64_t pick = u > v ? t : ~t;
    uvec2 r = unpackUint2x32(pick ^ uint64_t(st));
    o[i] = a[i] ^ r.x;
    o[i + 64u] = a[i + 64u] ^ r.y;
}
