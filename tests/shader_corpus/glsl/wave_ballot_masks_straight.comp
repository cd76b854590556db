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
// Ballot counts through the wave's lane masks: inclusive, above, at or above.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint gi = g * 128u + i;
    uvec4 b = subgroupBallot((a[gi] & 1u) != 0u);
    uint gt = bitCount(b.x & gl_SubgroupGtMask.x) + bitCount(b.y & gl_SubgroupGtMask.y);
    uint ge = bitCount(b.x & gl_SubgroupGeMask.x) + bitCount(b.y & gl_SubgroupGeMask.y);
    o[g * 256u + i] = subgroupBallotInclusiveBitCount(b) + 100u * gt + 10000u * ge;
}
