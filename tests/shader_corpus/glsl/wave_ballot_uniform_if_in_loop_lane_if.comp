#version 450
#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_ballot : require
#extension GL_KHR_shader_subgroup_vote : require
#extension GL_KHR_shader_subgroup_arithmetic : require
#extension GL_KHR_shader_subgroup_shuffle : require
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A ballot under a uniform if, in a uniform loop, under a per-lane if every lane takes.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint gi = g * 128u + i;
    uint h = 9u;
    if (gi < p[1].y * 1000u) {
        for (uint r = 0u; r < p[3].z; ++r) {
            uint v = a[(gi + 256u * r) & 1023u];
            if (r != p[3].w) {
                h = h * 33u + subgroupBallotBitCount(subgroupBallot((v & 1u) != 0u));
            }
        }
    }
    o[g * 256u + i] = h;
}
