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
// The lane's place, the wave's size and the lane masks.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint res = gl_SubgroupInvocationID * 7u + gl_SubgroupSize * 1000u;
    o[g * 256u + i] = res;
    o[g * 256u + 128u + i] = bitCount(gl_SubgroupLtMask.x) + 100u * bitCount(gl_SubgroupLtMask.y) + 10000u * bitCount(gl_SubgroupEqMask.y);
}
