#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
shared uint s[2];
void main() { uint i = gl_LocalInvocationIndex; if (i == 0u) { s[0] = 0xFFFFFFFFu; s[1] = 0u; } barrier(); atomicMin(s[0], a[i]); atomicMax(s[1], a[i]); barrier(); o[i] = s[i & 1u]; }
