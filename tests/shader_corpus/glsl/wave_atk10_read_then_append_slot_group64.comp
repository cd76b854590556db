#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A group of one wave: lanes with bit 2 of their input read word
// (index * 5) & 63 under a per-lane if, then lanes whose input's low bits
// are not 2 append index + 1 to the list at word 0 (counter at 250). The
// console's wave reads before any lane appends: every read gives 0.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint base = g * 256u;
    uint x = a[g * 512u + i];
    uint v = 0u;
    if ((x & 4u) != 0u) {
        v = o[base + ((i * 5u) & 63u)];
    }
    if ((x & 3u) != 2u) {
        uint s = atomicAdd(o[base + 250u], 1u);
        o[base + s] = i + 1u;
    }
    o[base + 128u + i] = v + 3u;
}
