#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A group of one wave stores, in each of p[0].x = 3 rounds, its input plus
// the round at the word eight lanes on per round (round the wave); nothing
// reads the buffer. The console's wave makes every store of a round before
// any of the next, so every word ends as the last round's.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint base = g * 256u;
    uint x = a[g * 512u + i];
    for (uint r = 0u; r < p[0].x; ++r) {
        o[base + ((i + 8u * r) & 63u)] = x + r;
    }
}
