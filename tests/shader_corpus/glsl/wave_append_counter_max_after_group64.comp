#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 64
// unordered: 2 128 192
// A group of one wave appends under a per-lane if, then its last lane
// raises the counter to 40 by atomicMax and stores the max's old value,
// no barrier between: the wave makes every add before the max, so the
// old value is the count and the counter ends at the larger of it and 40.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint gi = g * 64u + i;
    uint v = a[gi];
    if ((v & 3u) != 2u) {
        uint s = atomicAdd(o[256u + g], 1u);
        o[g * 128u + (s & 63u)] = gi + 1u;
    }
    if (i == 63u) {
        o[258u + g] = atomicMax(o[256u + g], 40u);
    }
}
