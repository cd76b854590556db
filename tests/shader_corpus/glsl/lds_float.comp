#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
shared float s[64];
void main() { uint i = gl_LocalInvocationIndex; s[i] = float(a[i] & 0xFFFu); barrier(); o[i] = floatBitsToUint(s[i ^ 1u] * 0.5 + s[i]); }
