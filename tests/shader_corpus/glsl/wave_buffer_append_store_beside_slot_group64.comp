#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A group of one wave appends under a per-lane if and stores 1 at its
// slot, then 2 three words past it, over the slots of other lanes; the
// program never reads the list. The console's wave makes every first store
// before any second one: 1 in the list's first three words, 2 after them.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint base = g * 256u;
    uint x = a[g * 512u + i];
    if ((x & 3u) != 2u) {
        uint s = atomicAdd(o[base + 250u], 1u);
        o[base + s] = 1u;
        o[base + s + 3u] = 2u;
    }
}
