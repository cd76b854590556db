#version 450
layout(local_size_x = 64) in;
layout(std430, binding = 0) readonly buffer InA { uint a[]; };
layout(std430, binding = 1) readonly buffer InB { uint b[]; };
layout(std430, binding = 2) readonly buffer InC { uint c[]; };
layout(std430, binding = 3) buffer OutD { uint d[]; };
layout(std430, binding = 4) buffer OutE { uint e[]; };
layout(std430, binding = 5) buffer OutF { uint f[]; };
layout(std430, binding = 6) buffer OutG { uint g[]; };
// Seven descriptors read through the set pointer at seven offsets: each
// output is written through its own V#, none may share a binding.
void main() {
    uint i = gl_GlobalInvocationID.x;
    d[i] = a[i] + 1u;
    e[i] = b[i] ^ 0x55u;
    f[i] = c[i] * 3u;
    g[i] = a[i] + b[i] + c[i];
}
