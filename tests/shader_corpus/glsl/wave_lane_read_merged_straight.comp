#version 450
#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_ballot : require
#extension GL_KHR_shader_subgroup_shuffle : require
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// Lane reads, in straight code, of a value that differs between lanes only
// through an earlier per-lane if: mat is 5, or p[0].y (1000) in the lanes
// whose word has (x & 3) == 1. The first lane's and lane 40's.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint gi = g * 128u + i;
    uint x = a[gi];
    uint mat = 5u;
    if ((x & 3u) == 1u) {
        mat = p[0].y;
    }
    o[g * 256u + i] = subgroupBroadcastFirst(mat) + subgroupBroadcast(mat, 40u) * 3u;
}
