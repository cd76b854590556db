#version 450
#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_ballot : require
#extension GL_KHR_shader_subgroup_vote : require
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// Wave-wide results in a loop of p[3].z (4) rounds, the same for the whole
// wave: the number of the wave's lanes below this one whose bit 0 is set.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint gi = g * 128u + i;
    uint h = 0u;
    for (uint r = 0u; r < p[3].z; ++r) {
        uint v = a[(gi + 256u * r) & 1023u];
        uint res = 0u;
        res = subgroupBallotExclusiveBitCount(subgroupBallot((v & 1u) != 0u));
        h = h * 33u + res;
    }
    o[g * 256u + i] = h;
}
