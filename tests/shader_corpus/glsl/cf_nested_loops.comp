#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
void main() { uint i = gl_LocalInvocationIndex; uint s = 0u; for (uint y = 0u; y < (i & 3u) + 1u; ++y) for (uint x = 0u; x < 4u; ++x) s += a[(y * 4u + x + i) & 255u] >> x; o[i] = s; }
