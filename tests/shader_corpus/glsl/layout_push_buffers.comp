// dispatch: 2 2
// push: 4
#version 450
layout(local_size_x = 64) in;
layout(push_constant) uniform Push { uint scale; uint bias; uint mask; uint shift; } pc;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) readonly buffer In2 { uint b[]; };
layout(std430, binding = 3) buffer Out { uint o[]; };
layout(std430, binding = 4) buffer Out2 { uint o2[]; };
// A uniform buffer, two inputs, two outputs and push constants RADV passes
// in user SGPRs, over a 2x2 grid.
void main() {
    uint g = gl_WorkGroupID.y * 2u + gl_WorkGroupID.x;
    uint i = g * 64u + gl_LocalInvocationID.x;
    o[i] = a[i] * pc.scale + pc.bias + p[1].x;
    o2[i] = (b[i] & pc.mask) >> (pc.shift & 31u) ^ a[i + 64u];
}
