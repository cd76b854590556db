#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 80
// unordered: 2 81 161
// unordered: 2 162 242
// Three append buffers under per-lane ifs of their own, one after the
// other, their slots used after all three: the three adds' old values share
// one register. Each list is compared as a set, each counter exactly.
void main() {
    uint gi = gl_WorkGroupID.x * 128u + gl_LocalInvocationID.x;
    uint v = a[gi];
    uint s1 = 1000u, s2 = 1000u, s3 = 1000u;
    if ((v & 3u) == 0u) {
        s1 = atomicAdd(o[80], 1u);
    }
    if ((v & 12u) == 4u) {
        s2 = atomicAdd(o[161], 1u);
    }
    if ((v & 48u) == 32u) {
        s3 = atomicAdd(o[242], 1u);
    }
    if (s1 < 80u) {
        o[s1] = gi + 1u;
    }
    if (s2 < 80u) {
        o[81u + s2] = gi + 1u;
    }
    if (s3 < 80u) {
        o[162u + s3] = gi + 1u;
    }
}
