#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
shared uint s[64];
void main() { uint i = gl_LocalInvocationIndex; s[i] = a[i] & 0xFFu; barrier(); for (uint st = 1u; st < 64u; st <<= 1) { uint v = i >= st ? s[i - st] : 0u; barrier(); s[i] += v; barrier(); } o[i] = s[i]; }
