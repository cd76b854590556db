// dispatch: 2 3
#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// Two waves a group; only the y id is read, so it is the one SGPR after the
// user data. The x groups write the same words: the same values.
void main() {
    uint i = gl_WorkGroupID.y * 128u + gl_LocalInvocationID.x;
    uint v = a[i] ^ (gl_WorkGroupID.y * 0x9E3779B9u);
    o[i] = v >> (gl_WorkGroupID.y + 1u);
}
