#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A group of one wave stores its input at group * 256 + index, then 7000
// plus its index at group * 264 + index: the same words in group 0, eight
// lanes apart in group 1. Nothing reads the buffer. The console's wave makes
// every first store before any second one.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    o[g * 256u + i] = a[g * 512u + i];
    o[g * 264u + i] = 7000u + i;
}
