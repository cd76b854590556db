#version 450
#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_ballot : require
#extension GL_KHR_shader_subgroup_vote : require
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A loop lanes leave one by one through a switch, with a vote in each round
// deciding a uniform step and a ballot's count after the loop.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint gi = g * 128u + i;
    uint v = a[gi];
    uint acc = 0u;
    for (uint r = 0u; r < 6u; ++r) {
        uint k = (v >> (2u * r)) & 3u;
        bool stop = false;
        switch (k) {
        case 0u: acc += 1u; break;
        case 1u: acc += 10u; break;
        case 2u: stop = true; break;
        default: acc += 100u; break;
        }
        if (stop) break;
        if (subgroupAny(k == 3u)) acc += 1000u;
    }
    o[g * 256u + i] = acc;
}
