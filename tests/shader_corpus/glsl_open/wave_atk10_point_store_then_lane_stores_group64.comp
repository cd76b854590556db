#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A group of one wave: every lane stores one word (p[0].y at p[0].z = 5),
// then each lane stores its input at its own word; nothing reads the
// buffer. The console's wave makes the first store before any second one,
// so word 5 ends as lane 5's input.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint base = g * 256u;
    o[base + p[0].z] = p[0].y;
    o[base + i] = a[g * 512u + i];
}
