#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A group of one wave appends to one list under two per-lane ifs, and
// reads the counter with a plain load between them. The console's wave
// reads it after every add of the first if and before any of the second:
// every lane sees the first if's count; the list holds 1s, then 2s.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint base = g * 256u;
    uint x = a[g * 512u + i];
    if ((x & 1u) != 0u) {
        uint s = atomicAdd(o[base + 250u], 1u);
        o[base + s] = 1u;
    }
    uint mid = o[base + 250u];
    if ((x & 2u) != 0u) {
        uint s = atomicAdd(o[base + 250u], 1u);
        o[base + s] = 2u;
    }
    o[base + 128u + i] = mid;
}
