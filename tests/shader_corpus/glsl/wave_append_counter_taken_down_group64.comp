#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A group of one wave appends 1s to a list under a per-lane if, then the
// lanes with bit 4 take the counter down by one each (an add of -1), then
// the lanes with bit 5 append 2s: their slots fall on the first list's
// last words. The console's wave makes every first store, then every add
// of -1, then the second appends: 1s up to the lowered count, then 2s,
// then what is left of the 1s.
void main() {
    uint g = gl_WorkGroupID.x;
    uint l = gl_LocalInvocationID.x;
    uint base = g * 256u;
    uint x = a[g * 512u + l];
    if ((x & 3u) != 2u) {
        uint s = atomicAdd(o[base + 250u], 1u);
        o[base + s] = 1u;
    }
    if ((x & 16u) != 0u) {
        atomicAdd(o[base + 250u], 0xFFFFFFFFu);
    }
    if ((x & 32u) != 0u) {
        uint s = atomicAdd(o[base + 250u], 1u);
        o[base + s] = 2u;
    }
    o[base + 128u + l] = o[base + ((l * 3u) & 63u)];
}
