#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A group of one wave: each lane's word is its index flipped by bit 0 once
// per round of a loop of p[0].x = 3 rounds (an address through the loop's
// phi: index xor 1); it stores its input there, then 5000 plus its index
// four words on from its own. Nothing reads the buffer. The console's wave
// makes every first store before any second one.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint base = g * 256u;
    uint w = i;
    for (uint r = 0u; r < p[0].x; ++r) {
        w ^= 1u;
    }
    o[base + w] = a[g * 512u + i];
    o[base + i + 4u] = 5000u + i;
}
