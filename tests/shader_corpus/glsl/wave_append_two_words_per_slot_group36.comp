#version 450
layout(local_size_x = 36) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 72
// unordered: 2 256 328
// unordered: 2 128 164
// unordered: 2 384 420
// A group of one 36-lane wave (not a multiple of the host's 8 lanes)
// appends two words per slot under a per-lane if, then reads the second
// word of the slot beside its own (slot xor 1), which another lane holds.
// The console's wave stores every pair before any lane reads: a reader
// sees its neighbour's word where that slot was handed out.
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
    uint r = 0u;
    if ((x & 3u) != 2u) {
        uint s = atomicAdd(o[base + 250u], 1u);
        o[base + 2u * s] = 7u;
        o[base + 2u * s + 1u] = i + 1u;
        r = o[base + 2u * (s ^ 1u) + 1u] != 0u ? 1u : 2u;
    }
    o[base + 128u + i] = r;
}
