#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// As wave_buffer_append_store_beside_slot_group64, then each lane reads
// back a word of the list into a second range, which makes the list a
// buffer the program both stores and reads: 1 in the list's first three
// words, 2 after them, as the wave's order leaves them.
void main() {
    uint g = gl_WorkGroupID.x;
    // Group 0 alone appends, at constant words (the slot rule follows
    // constant offsets only); group 1 leaves its words 0.
    if (g != 0u) {
        return;
    }
    uint i = gl_LocalInvocationID.x;
    uint base = 0u;
    uint x = a[g * 512u + i];
    if ((x & 3u) != 2u) {
        uint s = atomicAdd(o[base + 250u], 1u);
        o[base + s] = 1u;
        o[base + s + 3u] = 2u;
    }
    o[base + 128u + i] = o[base + ((i * 5u) & 63u)];
}
