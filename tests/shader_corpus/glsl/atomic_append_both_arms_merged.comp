#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 250
// unordered: 2 251 501
// An append in each arm of a per-lane if/else, the slot and the list's base
// merged after it and one store for both. Each list is compared as a set,
// each counter exactly.
void main() {
    uint gi = gl_WorkGroupID.x * 128u + gl_LocalInvocationID.x;
    uint v = a[gi];
    uint s = 1000u;
    uint base = 0u;
    if ((v & 1u) == 0u) {
        s = atomicAdd(o[250], 1u);
        base = 0u;
    } else {
        s = atomicAdd(o[501], 1u);
        base = 251u;
    }
    if (s < 250u) {
        o[base + s] = gi + 1u;
    }
}
