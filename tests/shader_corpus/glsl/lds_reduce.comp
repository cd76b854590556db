#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
shared uint s[64];
void main() { uint i = gl_LocalInvocationIndex; s[i] = a[i]; barrier(); for (uint st = 32u; st > 0u; st >>= 1) { if (i < st) s[i] += s[i + st]; barrier(); } o[i] = s[0]; }
