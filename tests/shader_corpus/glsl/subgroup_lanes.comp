#version 450
#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_ballot : require
#extension GL_KHR_shader_subgroup_shuffle : require
#extension GL_KHR_shader_subgroup_shuffle_relative : require
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// Ballot, bitCount, subgroupElect and shuffles whose results do not depend
// on the subgroup size (4 or more): a lane looks at its quad only.
void main() {
    uint i = gl_LocalInvocationID.x;
    uint v = a[i];
    uint lane = gl_SubgroupInvocationID;
    bool c = (v & 1u) != 0u;
    uvec4 ballot = subgroupBallot(c);
    uint quad = subgroupBallotBitExtract(ballot, lane ^ 1u) ? 1u : 0u;
    uint quad_count = 0u;
    for (uint k = 0u; k < 4u; ++k) {
        quad_count += subgroupBallotBitExtract(ballot, (lane & ~3u) | k) ? 1u : 0u;
    }
    uint total = bitCount(ballot.x) + bitCount(ballot.y);
    uint elect = 0u;
    if (c) {
        elect = subgroupElect() == (lane == subgroupBallotFindLSB(subgroupBallot(true))) ? 1u : 2u;
    }
    uint neighbour = subgroupShuffleXor(v, 1u);
    uint pick = subgroupShuffle(v, (lane & ~3u) | (v >> 8 & 3u));
    o[i] = neighbour + pick * 3u;
    o[i + 64u] = quad | quad_count << 1 | elect << 4 | (total > 0u ? 1u : 0u) << 6;
}
