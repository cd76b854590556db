#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 250
// unordered: 2 256 506
// Two appends to two lists, one after the other under the same per-lane
// if, each slot stored.
void main() {
    uint gi = gl_WorkGroupID.x * 128u + gl_LocalInvocationID.x;
    uint v = a[gi];
    if ((v & 7u) == 0u) {
        uint s1 = atomicAdd(o[250], 1u);
        uint s2 = atomicAdd(o[251], 1u);
        if (s1 < 250u) {
            o[s1] = gi + 1u;
        }
        if (s2 < 250u) {
            o[256u + s2] = gi + 1001u;
        }
    }
}
