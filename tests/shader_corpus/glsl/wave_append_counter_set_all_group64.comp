#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 64
// unordered: 2 128 192
// Every lane of a group of one wave stores 100 over the counter, then an
// append under a per-lane if with no barrier: the wave stores before any
// add.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint gi = g * 64u + i;
    uint v = a[gi];
    o[256u + g] = 100u;
    if ((v & 3u) != 2u) {
        uint s = atomicAdd(o[256u + g], 1u);
        o[g * 128u + ((s - 100u) & 63u)] = gi + 1u;
        o[g * 128u + 64u + i] = s >= 100u ? 1u : 2u;
    }
}
