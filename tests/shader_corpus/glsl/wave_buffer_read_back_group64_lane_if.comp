#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A group of one whole wave: the lanes whose word has bit 0 set store it
// (a per-lane if), then the lanes with bit 1 set read back the word of the
// lane five further on (another per-lane if), with no barrier. The
// console's lanes store before any lane loads.
void main() {
    uint g = gl_WorkGroupID.x;
    uint l = gl_LocalInvocationID.x;
    uint x = a[g * 512u + l];
    if ((x & 1u) != 0u) {
        o[g * 256u + l] = x >> 8;
    }
    uint y = 7u;
    if ((x & 2u) != 0u) {
        y = o[g * 256u + ((l + 5u) & 63u)];
    }
    o[g * 256u + 128u + l] = y * 3u + l;
}
