#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[8]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// A uniform block indexed by a value read from a storage buffer: the block's
// V# is loaded through the set pointer and read by vector loads.
void main() {
    uint i = gl_GlobalInvocationID.x;
    uint v = a[i];
    o[i] = p[v & 7u].x + p[(v >> 3) & 7u].w;
}
