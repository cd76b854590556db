#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
shared uint s[16];
void main() { uint i = gl_LocalInvocationIndex; if (i < 16u) s[i] = 0u; barrier(); atomicAdd(s[a[i] & 15u], 1u); barrier(); if (i < 16u) o[i] = s[i]; }
