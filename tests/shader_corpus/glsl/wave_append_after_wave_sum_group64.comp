#version 450
#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_arithmetic : require
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 64
// unordered: 2 128 192
// A group of one wave sums its low nibbles over the whole wave, then
// appends under a per-lane if and stores the sum beside the list.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint gi = g * 64u + i;
    uint v = a[gi];
    uint t = subgroupAdd(v & 15u);
    if ((v & 3u) != 2u) {
        uint s = atomicAdd(o[256u + g], 1u);
        o[g * 128u + (s & 63u)] = gi + 1u;
    }
    o[g * 128u + 64u + i] = t;
}
