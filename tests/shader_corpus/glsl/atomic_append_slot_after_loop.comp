#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 250
// An append in a loop every lane runs alike, the last slot a lane took
// stored after the loop.
void main() {
    uint gi = gl_WorkGroupID.x * 128u + gl_LocalInvocationID.x;
    uint last = 1000u;
    uint took = 0u;
    for (uint k = 0u; k < 4u; ++k) {
        uint x = a[(gi * 5u + k * 131u) & 1023u];
        if ((x & 7u) == 1u) {
            last = atomicAdd(o[250], 1u);
            took = k + 1u;
        }
    }
    if (last < 250u) {
        o[last] = gi * 8u + took;
    }
}
