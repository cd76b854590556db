#version 450
#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_ballot : require
#extension GL_KHR_shader_subgroup_shuffle : require
layout(local_size_x = 12, local_size_y = 12) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A 12 x 12 group: rows of 12 invocations, waves of 64 in the order of the
// local index (64, 64 and a short wave of 16), so a wave's lanes and a host
// subgroup's cross rows. The count of the wave's lanes whose bit 0 is set,
// the count below this lane, the partner 4 lanes away and lane 13's word.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.y * 12u + gl_LocalInvocationID.x;
    uint v = a[g * 144u + i];
    uvec4 b = subgroupBallot((v & 1u) != 0u);
    uint x = (subgroupShuffleXor(v, 4u) & 255u) + 256u * (subgroupBroadcast(v, 13u) & 255u);
    o[g * 256u + i] = (subgroupBallotBitCount(b) + 100u * subgroupBallotExclusiveBitCount(b)) ^ (x << 16);
}
