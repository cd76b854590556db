#version 450
#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_ballot : require
#extension GL_KHR_shader_subgroup_vote : require
#extension GL_KHR_shader_subgroup_arithmetic : require
#extension GL_KHR_shader_subgroup_shuffle : require
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// Votes on a value each lane computes in a loop of p[3].z rounds.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint gi = g * 128u + i;
    uint acc = 0u;
    for (uint r = 0u; r < p[3].z; ++r) {
        acc += a[(gi + 256u * r) & 1023u] & 7u;
        if (subgroupAll(acc > 0u)) acc += 1u;
    }
    uint res = (subgroupAny(acc == 3u) ? 1u : 0u) | (subgroupAll(acc > 2u) ? 2u : 0u);
    o[g * 256u + i] = res + 4u * acc;
}
