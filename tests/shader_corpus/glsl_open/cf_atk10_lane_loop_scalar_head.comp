#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A loop each lane leaves by its own input's bits, whose head loads two
// uniform words indexed by the round (scalar loads: the round is alike in
// every lane still in the loop); the round count read per lane after it.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint base = g * 256u;
    uint x = a[g * 512u + i];
    uint acc = 0u;
    uint r = 0u;
    do {
        acc = acc * 3u + p[r & 3u].y + p[(r + 1u) & 3u].w;
        r++;
    } while (((x >> r) & 1u) != 0u && r < 12u);
    o[base + i] = acc;
    o[base + 128u + i] = r;
}
