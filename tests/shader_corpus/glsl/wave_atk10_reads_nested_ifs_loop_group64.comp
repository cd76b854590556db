#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A group of one wave runs p[0].x = 3 rounds; in each, lanes with bits 0
// and 1 of their input set (nested per-lane ifs) add the word of lane
// index ^ 9, then every lane stores its sum, the round times 1000 and its
// input's low byte at its own word. The console's wave reads in each round
// before any lane's store of that round.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint base = g * 256u;
    uint x = a[g * 512u + i];
    uint acc = 0u;
    for (uint r = 0u; r < p[0].x; ++r) {
        if ((x & 1u) != 0u) {
            if ((x & 2u) != 0u) {
                acc += o[base + (i ^ 9u)];
            }
        }
        o[base + i] = acc + r * 1000u + (x & 0xFFu);
    }
    o[base + 128u + i] = acc;
}
