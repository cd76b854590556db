#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
layout(std430, binding = 2) buffer Counters { uint pad[256]; uint c[]; };
// dispatch: 2 1
// unordered: 2 0 64
// unordered: 2 128 192
// wave_append_counter_set_last_group64 with the adds made through a second
// block over the same binding (c[g] is o[256 + g]) and the store through
// the first: the wave stores the counter before any lane adds.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint gi = g * 64u + i;
    uint v = a[gi];
    if (i == 63u) {
        o[256u + g] = 100u;
    }
    if ((v & 3u) != 2u) {
        uint s = atomicAdd(c[g], 1u);
        o[g * 128u + ((s - 100u) & 63u)] = gi + 1u;
        o[g * 128u + 64u + i] = s >= 100u ? 1u : 2u;
    }
}
