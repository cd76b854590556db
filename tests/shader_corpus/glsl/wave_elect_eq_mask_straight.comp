#version 450
#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_ballot : require
#extension GL_KHR_shader_subgroup_vote : require
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// The elected lane, the lane's own bit of a ballot through gl_SubgroupEqMask
// and a vote on the ballot being empty, in straight code.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint gi = g * 128u + i;
    uint v = a[gi];
    uvec4 b = subgroupBallot((v & 3u) == 1u);
    uint own = ((b & gl_SubgroupEqMask) != uvec4(0u)) ? 1u : 0u;
    uint none = (b == uvec4(0u)) ? 2u : 0u;
    uint elect = subgroupElect() ? 4u : 0u;
    o[g * 256u + i] = own | none | elect | ((v & 255u) << 4);
}
