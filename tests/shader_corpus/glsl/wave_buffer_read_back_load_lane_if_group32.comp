#version 450
layout(local_size_x = 32) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A group of one 32-lane wave: every lane stores its word, then the lanes
// with bit 1 set read back the word of the lane five further on (a
// per-lane if), with no barrier. The console's lanes store before any lane
// loads.
void main() {
    uint g = gl_WorkGroupID.x;
    uint l = gl_LocalInvocationID.x;
    uint x = a[g * 512u + l];
    o[g * 256u + l] = x >> 8;
    uint y = 7u;
    if ((x & 2u) != 0u) {
        y = o[g * 256u + ((l + 5u) & 31u)];
    }
    o[g * 256u + 128u + l] = y * 3u + l;
}
