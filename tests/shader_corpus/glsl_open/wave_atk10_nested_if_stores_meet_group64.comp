#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A group of one wave: lanes with bit 0 of their input store it at their
// own word, and of those, lanes with bit 1 store 9000 plus their index
// three words on, under nested per-lane ifs. Nothing reads the buffer. The
// console's wave makes every outer store before any inner one.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint base = g * 256u;
    uint x = a[g * 512u + i];
    if ((x & 1u) != 0u) {
        o[base + i] = x;
        if ((x & 2u) != 0u) {
            o[base + i + 3u] = 9000u + i;
        }
    }
}
