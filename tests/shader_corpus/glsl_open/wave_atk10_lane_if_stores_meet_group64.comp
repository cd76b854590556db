#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A group of one wave: every lane stores its input at its own word, then
// lanes with bits 0 and 1 of it set store 9000 plus their index three
// words on, under one per-lane if. Nothing reads the buffer. The console's
// wave makes every first store before any second one.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint base = g * 256u;
    uint x = a[g * 512u + i];
    o[base + i] = x;
    if ((x & 3u) == 3u) {
        o[base + i + 3u] = 9000u + i;
    }
}
