#version 450
#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_ballot : require
#extension GL_KHR_shader_subgroup_shuffle : require
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// Lane reads of a value merged from a per-lane if (mat is 5, or p[0].y in
// the lanes whose word has (x & 3) == 1), under a later per-lane if: the
// first active lane and lane 40 may sit in other host subgroups and hold
// other values.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint gi = g * 128u + i;
    uint x = a[gi];
    uint mat = 5u;
    if ((x & 3u) == 1u) {
        mat = p[0].y;
    }
    uint res = 7u;
    if ((x & 256u) != 0u) {
        res = subgroupBroadcastFirst(mat) + subgroupBroadcast(mat, 40u) * 3u;
    }
    o[g * 256u + i] = res;
}
