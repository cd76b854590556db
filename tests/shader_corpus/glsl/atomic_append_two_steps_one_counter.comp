#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 1 1
// unordered: 2 0 200
// Two appends to one counter under one per-lane if with different steps
// (two words, then three).
void main() {
    uint gi = gl_LocalInvocationID.x;
    uint v = a[gi];
    if ((v & 7u) == 5u) {
        uint s1 = atomicAdd(o[250], 2u);
        uint s2 = atomicAdd(o[250], 3u);
        if (s1 < 198u) {
            o[s1] = gi + 1u;
            o[s1 + 1u] = 5u;
        }
        if (s2 < 197u) {
            o[s2] = gi + 1001u;
            o[s2 + 1u] = 6u;
            o[s2 + 2u] = 7u;
        }
    }
}
