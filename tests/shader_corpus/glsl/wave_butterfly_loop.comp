#version 450
#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_ballot : require
#extension GL_KHR_shader_subgroup_shuffle : require
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A wave's sum and maximum by butterfly (masks 1 to 16, then lanes 0 and
// 32) in each round of a loop of p[3].z (4) rounds, the same for the whole
// wave.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint gi = g * 128u + i;
    uint h = 0u;
    for (uint r = 0u; r < p[3].z; ++r) {
        uint s = a[(gi + 256u * r) & 1023u];
        uint hi = s >> 8;
        s += subgroupShuffleXor(s, 1u);
        hi = max(hi, subgroupShuffleXor(hi, 1u));
        s += subgroupShuffleXor(s, 2u);
        hi = max(hi, subgroupShuffleXor(hi, 2u));
        s += subgroupShuffleXor(s, 4u);
        hi = max(hi, subgroupShuffleXor(hi, 4u));
        s += subgroupShuffleXor(s, 8u);
        hi = max(hi, subgroupShuffleXor(hi, 8u));
        s += subgroupShuffleXor(s, 16u);
        hi = max(hi, subgroupShuffleXor(hi, 16u));
        h = h * 33u + (subgroupBroadcast(s, 0u) + subgroupBroadcast(s, 32u)) +
            max(subgroupBroadcast(hi, 0u), subgroupBroadcast(hi, 32u)) * 5u;
    }
    o[g * 256u + i] = h;
}
