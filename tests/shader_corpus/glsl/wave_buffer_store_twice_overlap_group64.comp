#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A group of one wave stores each lane's word, then each lane stores a
// second word nine words on, over the first words of lanes 9 to 63, and
// the program never reads the buffer. The console's wave makes every first
// store before any second one, so the second words stand from word 9 on.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    o[g * 256u + i] = a[g * 512u + i];
    o[g * 256u + i + 9u] = a[g * 512u + 64u + i];
}
