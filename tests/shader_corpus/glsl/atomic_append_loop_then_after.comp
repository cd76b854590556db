#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 150
// unordered: 2 151 231
// An append under a per-lane if in a loop every lane runs alike (p[0].x
// rounds: 3), then another after the loop: the loop's phis carry the first
// add's register, which the second add takes over. Each list is compared
// as a set, each counter exactly.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    for (uint r = 0u; r < p[0].x; ++r) {
        uint x = a[g * 512u + r * 128u + i];
        if ((x & 7u) == 0u) {
            uint s = atomicAdd(o[150], 1u);
            if (s < 150u) {
                o[s] = x;
            }
        }
    }
    uint v = a[g * 128u + i];
    if ((v & 12u) == 4u) {
        uint s = atomicAdd(o[231], 1u);
        if (s < 80u) {
            o[151u + s] = v;
        }
    }
}
