#version 450
#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_ballot : require
#extension GL_KHR_shader_subgroup_shuffle : require
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A counter stepped under per-lane ifs, then broadcast from the first
// active lane in a loop whose trip count is the lane's own (1 to 4 rounds).
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint gi = g * 128u + i;
    uint x = a[gi];
    uint n = 0u;
    if ((x & 1u) != 0u) {
        n += 1u;
    }
    if ((x & 2u) != 0u) {
        n += 2u;
    }
    uint h = 0u;
    for (uint r = 0u; r <= ((x >> 4) & 3u); ++r) {
        h = h * 33u + subgroupBroadcastFirst(n + r);
    }
    o[g * 256u + i] = h;
}
