// dispatch: 4 3
#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// Twelve groups of one wave: the x and y workgroup ids in their SGPRs.
void main() {
    uint g = gl_WorkGroupID.y * 4u + gl_WorkGroupID.x;
    uint i = g * 64u + gl_LocalInvocationID.x;
    o[i] = a[i] * (gl_WorkGroupID.x + 1u) + (gl_WorkGroupID.y << 20) + p[0].x;
}
