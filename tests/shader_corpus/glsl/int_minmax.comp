#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
void main() { uint i = gl_LocalInvocationIndex; int x = int(a[i]); int y = int(a[i + 64u]); o[i] = uint(min(x, y)) ^ max(a[i], a[i + 64u]) ^ uint(clamp(x, -1000, 1000)); }
