#version 450
#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_ballot : require
#extension GL_KHR_shader_subgroup_vote : require
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// Wave-wide results under a per-lane if: the number of the wave's lanes
// below this one whose bit 0 is set.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint gi = g * 128u + i;
    uint r = 0u;
    uint v = a[gi];
    uint res = 7u;
    if ((v & 256u) != 0u) {
        res = subgroupBallotExclusiveBitCount(subgroupBallot((v & 1u) != 0u));
    }
    o[g * 256u + i] = res;
}
