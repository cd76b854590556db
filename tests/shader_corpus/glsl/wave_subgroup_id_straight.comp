#version 450
#extension GL_KHR_shader_subgroup_basic : require
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// The wave's index in its group, the group's wave count (both from the
// TG_SIZE register in RADV's code), the lane's place and the local index
// built from them.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    o[g * 256u + i] = gl_SubgroupID + 100u * gl_NumSubgroups + 10000u * gl_SubgroupInvocationID;
    o[g * 256u + 128u + i] = gl_LocalInvocationIndex * 3u + (a[g * 128u + i] & 1u);
}
