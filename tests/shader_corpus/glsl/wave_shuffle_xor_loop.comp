#version 450
#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_ballot : require
#extension GL_KHR_shader_subgroup_shuffle : require
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// subgroupShuffleXor with masks 1, 8 and 16 in a loop of p[3].z (4) rounds,
// the same for the whole wave.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint gi = g * 128u + i;
    uint h = 0u;
    for (uint r = 0u; r < p[3].z; ++r) {
        uint v = a[(gi + 256u * r) & 1023u];
        h = h * 33u + (subgroupShuffleXor(v, 1u) ^ (subgroupShuffleXor(v, 8u) * 3u) ^
                       (subgroupShuffleXor(v, 16u) * 5u));
    }
    o[g * 256u + i] = h;
}
