#version 450
#extension GL_KHR_shader_subgroup_basic : require
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// The wave's index and the group's wave count in a loop of p[3].z rounds
// every lane runs alike, and a loop of as many rounds as the group has waves.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint h = 0u;
    for (uint r = 0u; r < p[3].z; ++r) {
        h = h * 33u + (a[(g * 128u + i + 256u * r) & 1023u] ^ (gl_SubgroupID * 7u + gl_NumSubgroups));
    }
    uint w = 0u;
    for (uint k = 0u; k < gl_NumSubgroups; ++k) {
        w = w * 5u + (k == gl_SubgroupID ? 1u : 2u);
    }
    o[g * 256u + i] = h;
    o[g * 256u + 128u + i] = w;
}
