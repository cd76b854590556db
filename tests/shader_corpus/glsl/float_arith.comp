#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
void main() { uint i = gl_LocalInvocationIndex; float x = float(a[i] & 0xFFFFu) / 256.0; float y = float(a[i + 64u] & 0xFFu) + 1.0; o[i] = floatBitsToUint(x * y + x / y - y); }
