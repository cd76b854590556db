#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 120
// unordered: 2 256 376
// unordered: 2 128 192
// unordered: 2 384 448
// A group of one wave appends to a list under a per-lane if (an add the
// compiler makes once for the wave), then every lane adds its own count, 0
// or 1, to the same counter and the lanes whose count is 1 store at the
// old value they got; each of those then reads the word of slot xor 1.
// The console's wave makes every store before any lane reads.
void main() {
    uint g = gl_WorkGroupID.x;
    // Group 0 alone appends, at constant words (the slot rule follows
    // constant offsets only); group 1 leaves its words 0.
    if (g != 0u) {
        return;
    }
    uint l = gl_LocalInvocationID.x;
    uint base = 0u;
    uint x = a[g * 512u + l];
    if ((x & 3u) != 2u) {
        uint s = atomicAdd(o[base + 250u], 1u);
        if (s < 120u) {
            o[base + s] = l + 1u;
        }
    }
    uint t = atomicAdd(o[base + 250u], (x >> 4) & 1u);
    uint r = 0u;
    if ((x & 16u) != 0u) {
        if (t < 120u) {
            o[base + t] = l + 1001u;
            r = o[base + (t ^ 1u)] != 0u ? 1u : 2u;
        }
    }
    o[base + 128u + l] = r;
}
