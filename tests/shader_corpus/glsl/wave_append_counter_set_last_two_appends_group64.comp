#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 128
// unordered: 2 128 256
// A group of one wave whose last lane sets the list's counter to 100, then
// two appends to the list under two per-lane ifs, no barrier between: the
// wave's slots are all 100 or more, so the items of both fill the list
// from its start.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint gi = g * 64u + i;
    uint v = a[gi];
    if (i == 63u) {
        o[256u + g] = 100u;
    }
    if ((v & 3u) != 2u) {
        uint s = atomicAdd(o[256u + g], 1u);
        o[g * 128u + ((s - 100u) & 127u)] = gi + 1u;
    }
    if ((v & 3u) == 0u) {
        uint t = atomicAdd(o[256u + g], 1u);
        o[g * 128u + ((t - 100u) & 127u)] = gi + 1001u;
    }
}
