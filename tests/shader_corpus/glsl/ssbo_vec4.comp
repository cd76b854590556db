#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
layout(std430, binding = 1) readonly buffer In4 { uvec4 v[]; };
void main() { uint i = gl_LocalInvocationIndex; uvec4 x = v[i]; o[i] = x.x + x.y * 2u + x.z * 3u + x.w * 4u; }
