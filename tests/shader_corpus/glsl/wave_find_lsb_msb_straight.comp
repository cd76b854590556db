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
// The first and last lane of the wave whose bit 0 is set.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint gi = g * 128u + i;
    uint v = a[gi];
    uvec4 b = subgroupBallot((v & 15u) == 3u);
    uint res = subgroupBallotFindLSB(b) + 256u * subgroupBallotFindMSB(b) + 65536u * (subgroupBallotBitExtract(b, 37u) ? 1u : 0u);
    o[g * 256u + i] = res;
}
