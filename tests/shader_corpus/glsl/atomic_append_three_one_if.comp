#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 80
// unordered: 2 81 161
// unordered: 2 162 242
// Three appends to three lists one after the other under one per-lane if,
// each slot stored after all three.
void main() {
    uint gi = gl_WorkGroupID.x * 128u + gl_LocalInvocationID.x;
    uint v = a[gi];
    if ((v & 7u) == 3u) {
        uint s1 = atomicAdd(o[80], 1u);
        uint s2 = atomicAdd(o[161], 1u);
        uint s3 = atomicAdd(o[242], 1u);
        if (s1 < 80u) {
            o[s1] = gi + 1u;
        }
        if (s2 < 80u) {
            o[81u + s2] = gi + 1001u;
        }
        if (s3 < 80u) {
            o[162u + s3] = gi + 2001u;
        }
    }
}
