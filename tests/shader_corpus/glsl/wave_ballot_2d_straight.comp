#version 450
#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_ballot : require
#extension GL_KHR_shader_subgroup_vote : require
#extension GL_KHR_shader_subgroup_arithmetic : require
#extension GL_KHR_shader_subgroup_shuffle : require
layout(local_size_x = 16, local_size_y = 8) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A 16 x 8 group: waves of 64 invocations in the order of the local index.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.y * 16u + gl_LocalInvocationID.x;
    uint v = a[g * 128u + i];
    uvec4 b = subgroupBallot((v & 1u) != 0u);
    o[g * 256u + i] = subgroupBallotBitCount(b) + 100u * subgroupBallotExclusiveBitCount(b) + 10000u * (subgroupBroadcast(v, 40u) & 255u);
}
