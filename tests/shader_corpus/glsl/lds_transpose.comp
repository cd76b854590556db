#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
shared uint s[8][9];
void main() { uint i = gl_LocalInvocationIndex; s[i / 8u][i % 8u] = a[i]; barrier(); o[i] = s[i % 8u][i / 8u]; }
