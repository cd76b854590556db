#version 450
#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_ballot : require
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// A ballot under a per-lane if, read at the lane's own bit: the wave's 64-bit
// mask that the compare writes.
void main() {
    uint i = gl_LocalInvocationID.x;
    uint v = a[i];
    uint r = 0u;
    if ((v & 1u) != 0u) {
        r = subgroupBallotBitExtract(subgroupBallot((v & 2u) != 0u), gl_SubgroupInvocationID) ? 1u : 2u;
    }
    o[i] = r;
}
