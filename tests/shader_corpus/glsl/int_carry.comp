#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
void main() { uint i = gl_LocalInvocationIndex; uint c; uint s = uaddCarry(a[i], a[i + 64u], c); uint b; uint d = usubBorrow(a[i], a[i + 128u], b); o[i] = s + c * 3u + d + b * 5u; }
