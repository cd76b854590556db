#version 450
#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_ballot : require
#extension GL_KHR_shader_subgroup_arithmetic : require
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A per-lane if/else in a loop of p[3].z (4) rounds the whole wave runs
// alike, each round's value summed over the wave after it.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint gi = g * 128u + i;
    uint h = 0u;
    for (uint r = 0u; r < p[3].z; ++r) {
        uint v = a[(gi + 256u * r) & 1023u];
        uint x;
        if ((v & 1u) != 0u) {
            x = v & 255u;
        } else {
            x = (v >> 8) & 15u;
        }
        h = h * 33u + subgroupAdd(x);
    }
    o[g * 256u + i] = h;
}
