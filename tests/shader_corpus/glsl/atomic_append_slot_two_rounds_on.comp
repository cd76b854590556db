#version 450
layout(local_size_x = 128) in;
layout(std430, binding = 0) readonly buffer In { uint a[]; };
layout(std430, binding = 1) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 1 0 250
// A lane's slot from an append under a per-lane if, carried two rounds on
// before it is written (under another round's test), beside the adds of
// the rounds between.
void main() {
    uint gi = gl_WorkGroupID.x * 128u + gl_LocalInvocationID.x;
    uint s0 = 1000u;
    uint s1 = 1000u;
    for (uint k = 0u; k < 5u; ++k) {
        uint x = a[(gi * 7u + k * 97u) & 1023u];
        if (s1 < 250u && (x & 16u) != 0u) {
            o[s1] = gi * 8u + k + 1u;
        }
        s1 = s0;
        s0 = 1000u;
        if ((x & 224u) == 32u) {
            s0 = atomicAdd(o[250], 1u);
        }
    }
}
