#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 250
// An append under a per-lane if, then in the same block an add under a
// compare true for some of the block's lanes only (a select, not an if).
void main() {
    uint gi = gl_WorkGroupID.x * 128u + gl_LocalInvocationID.x;
    uint v = a[gi];
    if ((v & 1u) == 0u) {
        uint s = atomicAdd(o[250], 1u);
        uint t = atomicAdd(o[250], (v & 2u) != 0u ? 1u : 0u);
        if (s < 250u) {
            o[s] = gi + 1u;
        }
        if ((v & 2u) != 0u && t < 250u) {
            o[t] = gi + 1001u;
        }
    }
}
