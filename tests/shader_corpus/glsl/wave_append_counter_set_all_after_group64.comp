#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 64
// unordered: 2 128 192
// As wave_append_counter_set_after_group64, but every lane of the group's
// one wave stores 7 into the counter after the append, in code the whole
// group runs: the wave makes every add before any store, so the counter
// ends at 7.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint gi = g * 64u + i;
    uint v = a[gi];
    if ((v & 3u) != 2u) {
        uint s = atomicAdd(o[256u + g], 1u);
        o[g * 128u + (s & 63u)] = gi + 1u;
    }
    o[256u + g] = 7u;
}
