#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A group of one wave reads its list's counter with a plain load, then
// appends under a per-lane if with no barrier between. The console's wave
// reads the counter before any lane adds to it: every lane sees 0.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint base = g * 256u;
    uint x = a[g * 512u + i];
    uint before = o[base + 250u];
    if ((x & 3u) != 2u) {
        uint s = atomicAdd(o[base + 250u], 1u);
        o[base + s] = 1u;
    }
    o[base + 128u + i] = before + 5u;
}
