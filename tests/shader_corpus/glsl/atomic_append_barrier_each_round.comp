#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 250
// An append under a per-lane if in each of two rounds of a loop the whole
// group runs, a barrier closing each round.
void main() {
    uint gi = gl_WorkGroupID.x * 128u + gl_LocalInvocationID.x;
    uint v = a[gi];
    for (uint r = 0u; r < 2u; ++r) {
        if (((v >> (2u * r)) & 3u) == 0u) {
            uint s = atomicAdd(o[250], 1u);
            if (s < 250u) {
                o[s] = gi + 1u + 1000u * r;
            }
        }
        barrier();
    }
}
