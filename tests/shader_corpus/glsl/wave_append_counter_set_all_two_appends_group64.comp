#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 128
// unordered: 2 128 256
// As wave_append_counter_set_last_two_appends_group64, but every lane of
// the group's one wave stores 100 over the counter, in code the whole group
// runs, before the two appends: the wave stores before any add, so the
// items of both fill the list from its start.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint gi = g * 64u + i;
    uint v = a[gi];
    o[256u + g] = 100u;
    if ((v & 3u) != 2u) {
        uint s = atomicAdd(o[256u + g], 1u);
        o[g * 128u + ((s - 100u) & 127u)] = gi + 1u;
    }
    if ((v & 3u) == 0u) {
        uint t = atomicAdd(o[256u + g], 1u);
        o[g * 128u + ((t - 100u) & 127u)] = gi + 1001u;
    }
}
