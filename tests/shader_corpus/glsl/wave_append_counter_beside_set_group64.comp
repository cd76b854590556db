#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 64
// unordered: 2 128 192
// A group of one wave whose last lane stores 100 into the word beside the
// list's counter, then an append under a per-lane if: the counter counts
// from 0 and the word beside it keeps 100.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint gi = g * 64u + i;
    uint v = a[gi];
    if (i == 63u) {
        o[257u + 2u * g] = 100u;
    }
    if ((v & 3u) != 2u) {
        uint s = atomicAdd(o[256u + 2u * g], 1u);
        o[g * 128u + (s & 63u)] = gi + 1u;
    }
}
