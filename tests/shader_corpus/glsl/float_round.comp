#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
void main() { uint i = gl_LocalInvocationIndex; float x = (float(a[i] & 0xFFFFu) - 32768.0) / 100.0; o[i] = floatBitsToUint(floor(x) + ceil(x) * 2.0 + trunc(x) * 4.0 + fract(x)); }
