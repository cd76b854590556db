#version 450
#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_ballot : require
#extension GL_KHR_shader_subgroup_vote : require
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A branch the whole wave takes on a vote: the stores inside run for every
// lane of a wave where some lane's word is a multiple of 16, none elsewhere.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint gi = g * 128u + i;
    uint v = a[gi];
    uint r = v & 255u;
    if (subgroupAny((v & 15u) == 0u && i < 64u)) {
        r += 1000u;
        o[g * 256u + 128u + i] = v ^ 5u;
    }
    if (subgroupAll((v & 3u) != 3u)) {
        r += 20000u;
    } else {
        r += 40000u;
    }
    o[g * 256u + i] = r;
}
