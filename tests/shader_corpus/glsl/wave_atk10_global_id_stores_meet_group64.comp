#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A group of one wave stores its input at its global index plus group *
// 64 (group * 128 + index), then 9000 plus its index three words on, with
// no barrier. Nothing reads the buffer. The console's wave makes every
// first store before any second one.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint w = gl_GlobalInvocationID.x + g * 64u;
    o[w] = a[g * 512u + i];
    o[w + 3u] = 9000u + i;
}
