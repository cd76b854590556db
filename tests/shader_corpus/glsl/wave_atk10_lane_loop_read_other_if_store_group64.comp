#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A group of one wave runs a loop its lanes leave one by one (input & 7
// rounds); in each round, lanes with bit 3 read the word of lane index ^ 9
// under a per-lane if, then lanes with bit 4 store their sum plus the
// round at their own word under another. The console's wave makes every
// read of a round before any store of it.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint base = g * 256u;
    uint x = a[g * 512u + i];
    uint n = x & 7u;
    uint acc = 0u;
    for (uint r = 0u; r < n; ++r) {
        if ((x & 8u) != 0u) {
            acc = acc * 3u + o[base + (i ^ 9u)];
        }
        if ((x & 16u) != 0u) {
            o[base + i] = acc + r + 1u;
        }
    }
    o[base + 128u + i] = acc;
}
