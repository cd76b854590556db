#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
void main() { uint i = gl_LocalInvocationIndex; vec4 v = unpackUnorm4x8(a[i]); o[i] = floatBitsToUint(v.x + v.y * 2.0 + v.z * 4.0 + v.w * 8.0); }
