#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 64
// unordered: 2 128 192
// A group of one wave: the lanes with (x & 3) != 2 append, the others
// store 100 over the counter in the other arm of the same if, no barrier:
// the wave runs the arms one after the other, the counter holding what
// the arm it ran second left.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint gi = g * 64u + i;
    uint v = a[gi];
    if ((v & 3u) != 2u) {
        uint s = atomicAdd(o[256u + g], 1u);
        o[g * 128u + (s & 63u)] = gi + 1u;
    } else {
        o[256u + g] = 100u;
    }
}
