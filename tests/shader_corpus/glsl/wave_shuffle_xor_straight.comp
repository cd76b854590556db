#version 450
#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_ballot : require
#extension GL_KHR_shader_subgroup_shuffle : require
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// subgroupShuffleXor with the constant masks 1 to 16 in straight code (RADV:
// ds_swizzle_b32 in its swap form): o[i] holds the partners 1, 2 and 4 lanes
// away, o[128 + i] those 8 and 16 lanes away.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint gi = g * 128u + i;
    uint v = a[gi];
    o[g * 256u + i] = subgroupShuffleXor(v, 1u) + subgroupShuffleXor(v, 2u) * 3u +
                      subgroupShuffleXor(v, 4u) * 5u;
    o[g * 256u + 128u + i] = subgroupShuffleXor(v, 8u) + subgroupShuffleXor(v, 16u) * 3u;
}
