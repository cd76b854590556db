#version 450
#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_ballot : require
#extension GL_KHR_shader_subgroup_shuffle : require
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// subgroupShuffleXor with masks 1, 2 and 4 (partners inside the host's
// 8-lane subgroups) under an if on the lane's own word: a partner that does
// not run gives 0 on the console (GLSL leaves it undefined).
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint gi = g * 128u + i;
    uint v = a[gi];
    uint r = 7u;
    if ((v & 256u) != 0u) {
        r = subgroupShuffleXor(v, 1u) + subgroupShuffleXor(v, 2u) * 3u +
            subgroupShuffleXor(v, 4u) * 5u;
    }
    o[g * 256u + i] = r;
}
