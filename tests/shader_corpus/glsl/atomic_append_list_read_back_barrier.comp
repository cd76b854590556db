#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 128
// unordered: 2 256 384
// An append to each group's own list under a per-lane if; after a buffer
// memory barrier and a barrier the lanes read the list back, lane i its
// entry i while i is below the count, and add the entries up with an
// atomic (a sum no order of the adds changes).
void main() {
    uint i = gl_LocalInvocationID.x;
    uint g = gl_WorkGroupID.x;
    uint gi = g * 128u + i;
    uint v = a[gi];
    if ((v & 3u) == 2u) {
        uint s = atomicAdd(o[g * 256u + 250u], 1u);
        o[g * 256u + s] = gi + 1u;
    }
    memoryBarrierBuffer();
    barrier();
    uint n = o[g * 256u + 250u];
    if (i < n) {
        atomicAdd(o[g * 256u + 251u], o[g * 256u + i]);
    }
    if (i < 120u) {
        o[g * 256u + 128u + i] = i < n ? 1u : 0u;
    }
}
