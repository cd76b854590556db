#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A group of one wave: every lane reads the word of lane index ^ 9, then
// lanes with bit 0 of their input add its low byte to their own word with
// atomicAdd and lanes with bit 1 raise the word of lane index ^ 17 with
// atomicMax, under per-lane ifs, with no barrier. The console's wave reads
// before any lane's atomic: every read gives 0.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint base = g * 256u;
    uint x = a[g * 512u + i];
    uint v = o[base + (i ^ 9u)];
    if ((x & 1u) != 0u) {
        atomicAdd(o[base + i], x & 0xFFu);
    }
    if ((x & 2u) != 0u) {
        atomicMax(o[base + (i ^ 17u)], x >> 24);
    }
    o[base + 128u + i] = v + 1u;
}
