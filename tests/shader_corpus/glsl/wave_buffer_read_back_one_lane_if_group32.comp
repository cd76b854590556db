#version 450
layout(local_size_x = 32) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A group of one 32-lane wave: inside one per-lane if (bit 0 of the lane's
// word), each lane stores its word and reads back the word of the lane
// five further on, with no barrier. The console's lanes in the if store
// before any of them loads.
void main() {
    uint g = gl_WorkGroupID.x;
    uint l = gl_LocalInvocationID.x;
    uint x = a[g * 512u + l];
    uint y = 7u;
    if ((x & 1u) != 0u) {
        o[g * 256u + l] = x >> 8;
        y = o[g * 256u + ((l + 5u) & 31u)];
    }
    o[g * 256u + 128u + l] = y * 3u + l;
}
