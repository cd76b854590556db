#version 450
#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_ballot : require
#extension GL_KHR_shader_subgroup_vote : require
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// Stream compaction in a loop of p[3].z (4) rounds, the same for the whole
// wave: each wave appends the items it keeps to its own list: ballot, an
// elected lane reserves the room with an atomic add, the first lane's base
// goes to all, each lane's place is the number of kept items below it.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint gi = g * 128u + i;
    uint region = g * 256u + (i >> 6) * 120u;
    uint counter = g * 256u + 240u + (i >> 6);
    for (uint r = 0u; r < p[3].z; ++r) {
        uint item = a[(gi + 256u * r) & 1023u];
        bool keep = (item & 3u) == 0u;
        uvec4 b = subgroupBallot(keep);
        uint n = subgroupBallotBitCount(b);
        uint base = 0u;
        if (subgroupElect()) {
            base = atomicAdd(o[counter], n);
        }
        base = subgroupBroadcastFirst(base);
        uint pos = base + subgroupBallotExclusiveBitCount(b);
        if (keep && pos < 112u) {
            o[region + pos] = item;
        }
    }
}
