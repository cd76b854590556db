#version 450
#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_ballot : require
#extension GL_KHR_shader_subgroup_shuffle : require
layout(local_size_x = 96) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// subgroupShuffleXor(v, 16) under an if every lane of a full wave takes and
// no lane of the group's short second wave (32 lanes) does: the condition is
// alike in each wave but not in the group, so no exchange between barriers
// can run there.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint v = a[g * 96u + i];
    uint r = 7u;
    if (subgroupBallotBitCount(subgroupBallot(true)) == gl_SubgroupSize) {
        r = subgroupShuffleXor(v, 16u);
    }
    o[g * 256u + i] = r;
}
