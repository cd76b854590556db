#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// Per-lane ifs with scalar code between them: a uniform load indexed by the
// group, a uniform if on it (a branch on SCC) and a select on the group
// (SCC again), each read in the next per-lane if.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint base = g * 256u;
    uint x = a[g * 512u + i];
    uint acc = x;
    if ((x & 1u) != 0u) {
        acc += p[1].x;
    }
    uint k = p[g].x;
    if (k > 5u) {
        acc ^= 0x55u;
    }
    if ((x & 2u) != 0u) {
        acc *= k;
    }
    uint m = g == 0u ? p[0].y : p[1].z;
    if ((x & 4u) != 0u) {
        acc += m;
    }
    o[base + i] = acc;
}
