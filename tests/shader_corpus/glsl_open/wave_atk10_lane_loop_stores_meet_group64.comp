#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A group of one wave runs a loop its lanes leave one by one (input & 7
// rounds), storing (round << 16) | index at the word eight lanes on per
// round (round the wave). Nothing reads the buffer. The console's wave
// makes every store of a round before any of the next, by the lanes still
// in the loop.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint base = g * 256u;
    uint n = a[g * 512u + i] & 7u;
    for (uint r = 0u; r < n; ++r) {
        o[base + ((i + 8u * r) & 63u)] = (r << 16) | i;
    }
}
