#version 450
#extension GL_ARB_gpu_shader_int64 : require
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
void main() { uint i = gl_LocalInvocationIndex; uint64_t x = uint64_t(a[i]) * uint64_t(a[i + 64u]) + uint64_t(i); o[i] = uint(x >> 17) ^ uint(x); }
