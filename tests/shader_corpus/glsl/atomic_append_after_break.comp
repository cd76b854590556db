#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 250
// A search loop each lane leaves by a break at its own round, then an
// append of the round it broke at.
void main() {
    uint gi = gl_WorkGroupID.x * 128u + gl_LocalInvocationID.x;
    uint k = 0u;
    for (; k < 12u; ++k) {
        if ((a[(gi + k * 37u) & 511u] & 7u) == 3u) {
            break;
        }
    }
    if (k < 12u) {
        uint s = atomicAdd(o[250], 1u);
        if (s < 250u) {
            o[s] = gi * 16u + k;
        }
    }
}
