#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 248
// An append of four words per lane under a per-lane if: the wave's count
// and each lane's place are multiplied by a constant step. Few enough lanes
// append that every record fits, so which words land does not depend on
// the order the adds run in.
void main() {
    uint gi = gl_WorkGroupID.x * 128u + gl_LocalInvocationID.x;
    uint v = a[gi];
    if ((v & 7u) == 1u) {
        uint s = atomicAdd(o[250], 4u);
        if (s < 244u) {
            o[s] = gi + 1u;
            o[s + 1u] = v;
            o[s + 2u] = gi * 3u;
            o[s + 3u] = 7u;
        }
    }
}
