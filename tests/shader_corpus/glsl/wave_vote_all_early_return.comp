#version 450
#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_ballot : require
#extension GL_KHR_shader_subgroup_vote : require
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A wave whose lanes all hold an even word returns early after one store;
// the others go on, some lanes leaving by a per-lane return.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint gi = g * 128u + i;
    uint v = a[gi];
    o[g * 256u + 128u + i] = 1u;
    if (subgroupAll((v & 1u) == 0u || i < 64u)) {
        return;
    }
    if ((v & 6u) == 2u) {
        return;
    }
    o[g * 256u + i] = v + subgroupBallotBitCount(subgroupBallot((v & 5u) == 1u));
}
