#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
void main() { uint i = gl_LocalInvocationIndex; uint s = 0u; for (uint k = 0u; k < 16u; ++k) { if (((a[k] + i) & 1u) == 0u) continue; s += k * a[k + i]; } o[i] = s; }
