#version 450
#extension GL_EXT_shader_16bit_storage : require
#extension GL_EXT_shader_explicit_arithmetic_types_int16 : require
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
layout(std430, binding = 1) readonly buffer In16 { uint16_t h[]; };
void main() { uint i = gl_LocalInvocationIndex; o[i] = uint(h[i * 2u]) + (uint(h[i * 2u + 1u]) << 16); }
