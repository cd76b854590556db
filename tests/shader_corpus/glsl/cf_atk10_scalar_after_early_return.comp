#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// Lanes whose input's low two bits are 0 store 7 and return; the rest run
// scalar code after the early exit (a uniform load indexed by the group, a
// select on the group) and a per-lane if reading another uniform word.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint base = g * 256u;
    uint x = a[g * 512u + i];
    if ((x & 3u) == 0u) {
        o[base + i] = 7u;
        return;
    }
    uint k = p[g & 3u].x;
    uint m = g == 0u ? p[1].y : p[2].x;
    uint acc = x * k + m;
    if ((x & 4u) != 0u) {
        acc ^= p[3].w + p[g].z;
    }
    o[base + i] = acc;
}
