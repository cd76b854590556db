#version 450
#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_ballot : require
#extension GL_KHR_shader_subgroup_shuffle : require
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// subgroupShuffle, in straight code, of a value merged from a per-lane if
// (mat is 5, or p[0].y in the lanes whose word has (x & 3) == 1) with a lane
// the whole wave chooses at run time (p[1].x + 27 = 37).
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint gi = g * 128u + i;
    uint x = a[gi];
    uint mat = 5u;
    if ((x & 3u) == 1u) {
        mat = p[0].y + i;
    }
    o[g * 256u + i] = subgroupShuffle(mat, p[1].x + 27u);
}
