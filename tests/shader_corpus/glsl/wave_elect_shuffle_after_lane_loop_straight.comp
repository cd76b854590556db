#version 450
#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_shuffle : require
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A loop lanes leave one by one (0 to 3 rounds), then an election and a
// shuffle from the neighbouring lane (subgroupShuffleXor): every lane of
// the wave is back on.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint v = a[g * 128u + i];
    uint n = v & 3u;
    uint x = 0u;
    for (uint k = 0u; k < n; ++k) {
        x += (v >> (8u + 4u * k)) & 15u;
    }
    o[g * 256u + i] = subgroupElect() ? 1000u + x : x;
    o[g * 256u + 128u + i] = subgroupShuffleXor(x, 1u);
}
