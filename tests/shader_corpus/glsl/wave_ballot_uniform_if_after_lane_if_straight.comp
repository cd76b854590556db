#version 450
#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_ballot : require
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A per-lane if that stores, given back by S_OR_B64, then a ballot's count
// under an if the whole group takes (p[0].x is 3): every lane is back on.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint v = a[g * 128u + i];
    uint x = (v >> 8) & 15u;
    o[g * 256u + i] = 7u;
    if ((v & 1u) != 0u) {
        o[g * 256u + i] = x;
    }
    if (p[0].x == 3u) {
        o[g * 256u + 128u + i] = subgroupBallotBitCount(subgroupBallot((x & 1u) != 0u));
    }
}
