#version 450
#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_ballot : require
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A count across the group's waves: each wave's elected lane writes the
// wave's count of odd words to shared memory at the wave's index; after a
// barrier every lane adds the group's counts and reads the next wave's.
shared uint partial[64];
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint v = a[g * 128u + i];
    uint n = subgroupBallotBitCount(subgroupBallot((v & 1u) != 0u));
    if (subgroupElect()) {
        partial[gl_SubgroupID] = n * 1000u + gl_SubgroupID;
    }
    barrier();
    uint total = 0u;
    for (uint k = 0u; k < gl_NumSubgroups; ++k) {
        total += partial[k];
    }
    o[g * 256u + i] = total + 7u * partial[(gl_SubgroupID + 1u) % gl_NumSubgroups];
}
