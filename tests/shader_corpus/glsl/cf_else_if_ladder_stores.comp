#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// An else-if ladder of five arms on a per-lane value, each arm storing to
// its own quarter and the last arm nothing, then a merged value stored by
// every lane.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint v = a[g * 64u + i];
    uint r = 0u;
    if ((v & 3u) == 0u) {
        o[g * 256u + i] = v * 7u;
        r = v >> 3;
    } else if ((v & 3u) == 1u) {
        o[g * 256u + 64u + i] = v ^ p[0].y;
        r = v + i;
    } else if ((v & 12u) == 4u) {
        o[g * 256u + 128u + i] = v - 3u;
        r = 11u;
    } else if ((v & 12u) == 8u) {
        r = v * v;
    } else {
        r = 5u + i;
    }
    o[g * 256u + 192u + i] = r;
}
