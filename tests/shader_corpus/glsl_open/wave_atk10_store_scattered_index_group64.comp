#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A group of one wave stores its input at its own word, then 6000 plus its
// index at word (index * 5) & 63 (a permutation of the wave's words).
// Nothing reads the buffer. The console's wave makes every first store
// before any second one.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint base = g * 256u;
    o[base + i] = a[g * 512u + i];
    o[base + ((i * 5u) & 63u)] = 6000u + i;
}
