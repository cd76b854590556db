#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
void main() { uint i = gl_LocalInvocationIndex; uint r; switch (a[i] % 5u) { case 0u: r = 1u; break; case 1u: r = a[i]; break; case 2u: r = i * i; break; default: r = 99u; } o[i] = r; }
