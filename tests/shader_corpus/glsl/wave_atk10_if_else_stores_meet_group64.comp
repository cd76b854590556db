#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A group of one wave: lanes with bit 0 of their input store 3000 plus
// their index at the next word (then arm), the others their input at their
// own word (else arm). Nothing reads the buffer. The console's wave runs
// the then arm first, so an else lane's word stands over its left
// neighbour's store.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint base = g * 256u;
    uint x = a[g * 512u + i];
    if ((x & 1u) != 0u) {
        o[base + i + 1u] = 3000u + i;
    } else {
        o[base + i] = x;
    }
}
