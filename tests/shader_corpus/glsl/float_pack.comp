#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
void main() { uint i = gl_LocalInvocationIndex; vec2 v = vec2(float(a[i] & 0xFFu) / 255.0, float(i) / 64.0); o[i] = packUnorm2x16(v) ^ packHalf2x16(v); }
