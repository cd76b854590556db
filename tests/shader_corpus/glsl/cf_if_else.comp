#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
void main() { uint i = gl_LocalInvocationIndex; uint x = a[i]; uint r; if ((x & 3u) == 0u) r = x * 5u; else if ((x & 3u) == 1u) r = x ^ 0xFFu; else r = x + i; o[i] = r; }
