#version 450
#extension GL_KHR_shader_subgroup_basic : require
layout(local_size_x = 12, local_size_y = 12) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A 12 x 12 group: waves of 64, 64 and 16 lanes in the order of the local
// index, across its rows. The wave's index, the group's wave count, the
// lane's place and the local index.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationIndex;
    o[g * 256u + i] = gl_SubgroupID + 16u * gl_NumSubgroups + 256u * gl_SubgroupInvocationID +
                      65536u * i + (a[g * 144u + i] & 0x8000000u);
}
