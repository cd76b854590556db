#version 450
#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_ballot : require
#extension GL_KHR_shader_subgroup_arithmetic : require
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// Reductions, scans and a ballot count of the whole wave straight after a
// per-lane else-if ladder that picks each lane's value.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint v = a[g * 128u + i];
    uint r;
    if ((v & 1u) != 0u) {
        r = (v >> 4) & 255u;
    } else if ((v & 2u) != 0u) {
        r = (v >> 12) & 127u;
    } else {
        r = 3u;
    }
    o[g * 256u + i] = subgroupInclusiveAdd(r) + 65536u * subgroupBallotBitCount(subgroupBallot(r > 100u));
    o[g * 256u + 128u + i] = subgroupMin(r) + 256u * subgroupMax(r) + 65536u * subgroupExclusiveAdd(r);
}
