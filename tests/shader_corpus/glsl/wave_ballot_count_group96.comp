#version 450
#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_ballot : require
#extension GL_KHR_shader_subgroup_vote : require
#extension GL_KHR_shader_subgroup_arithmetic : require
#extension GL_KHR_shader_subgroup_shuffle : require
layout(local_size_x = 96) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A group of 96 invocations: a full wave and a wave of 32 lanes. The number
// of the wave's lanes whose bit 0 is set, and the wave's last lane.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint v = a[g * 96u + i];
    uint n = subgroupBallotBitCount(subgroupBallot((v & 1u) != 0u));
    o[g * 256u + i] = n + 1000u * subgroupBallotFindMSB(subgroupBallot(true));
}
