#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
void main() { uint i = gl_LocalInvocationIndex; if ((a[i] & 1u) != 0u) atomicAdd(o[200], 1u); atomicOr(o[201], 1u << (i & 31u)); atomicXor(o[202], a[i]); atomicMax(o[203], a[i]); }
