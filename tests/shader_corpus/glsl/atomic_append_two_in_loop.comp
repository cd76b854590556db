#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 120
// unordered: 2 121 241
// unordered: 2 256 376
// unordered: 2 377 497
// Two appends per round of a loop every lane runs alike (3 rounds), each
// under a per-lane if, their slots used after both: the old values share a
// register the loop carries round. Each group's lists are compared as sets,
// each counter exactly.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    for (uint r = 0u; r < p[0].x; ++r) {
        uint x = a[g * 512u + r * 128u + i];
        uint s1 = 1000u, s2 = 1000u;
        if ((x & 7u) == 0u) {
            s1 = atomicAdd(o[g * 256u + 120u], 1u);
        }
        if ((x & 7u) == 5u) {
            s2 = atomicAdd(o[g * 256u + 241u], 1u);
        }
        if (s1 < 120u) {
            o[g * 256u + s1] = x;
        }
        if (s2 < 120u) {
            o[g * 256u + 121u + s2] = x;
        }
    }
}
