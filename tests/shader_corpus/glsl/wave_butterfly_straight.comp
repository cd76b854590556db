#version 450
#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_ballot : require
#extension GL_KHR_shader_subgroup_shuffle : require
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A wave's sum, minimum and maximum by butterfly: subgroupShuffleXor with
// masks 1 to 16 within each half (GCN2 has no DPP, so ds_swizzle_b32), then
// the halves' results read from lanes 0 and 32. o[i] is the sum, o[128 + i]
// the minimum and maximum of the low 16 bits.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint gi = g * 128u + i;
    uint v = a[gi];
    uint s = v;
    uint lo = v & 0xFFFFu;
    uint hi = lo;
    s += subgroupShuffleXor(s, 1u);
    lo = min(lo, subgroupShuffleXor(lo, 1u));
    hi = max(hi, subgroupShuffleXor(hi, 1u));
    s += subgroupShuffleXor(s, 2u);
    lo = min(lo, subgroupShuffleXor(lo, 2u));
    hi = max(hi, subgroupShuffleXor(hi, 2u));
    s += subgroupShuffleXor(s, 4u);
    lo = min(lo, subgroupShuffleXor(lo, 4u));
    hi = max(hi, subgroupShuffleXor(hi, 4u));
    s += subgroupShuffleXor(s, 8u);
    lo = min(lo, subgroupShuffleXor(lo, 8u));
    hi = max(hi, subgroupShuffleXor(hi, 8u));
    s += subgroupShuffleXor(s, 16u);
    lo = min(lo, subgroupShuffleXor(lo, 16u));
    hi = max(hi, subgroupShuffleXor(hi, 16u));
    uint sum = subgroupBroadcast(s, 0u) + subgroupBroadcast(s, 32u);
    uint mn = min(subgroupBroadcast(lo, 0u), subgroupBroadcast(lo, 32u));
    uint mx = max(subgroupBroadcast(hi, 0u), subgroupBroadcast(hi, 32u));
    o[g * 256u + i] = sum;
    o[g * 256u + 128u + i] = mn | (mx << 16);
}
