#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 100
// unordered: 2 256 356
// unordered: 2 128 192
// unordered: 2 384 448
// A group of one wave appends to a list in a loop its lanes leave one by
// one, each round reading back its own slot of the round before, then
// appends to the same list after the loop and stores the slot it got. The
// console's wave leaves the loop with every lane before any lane adds
// after it: the slots after the loop follow all of the loop's, and every
// lane reads its own words back.
void main() {
    uint g = gl_WorkGroupID.x;
    // Group 0 alone appends, at constant words (the slot rule follows
    // constant offsets only); group 1 leaves its words 0.
    if (g != 0u) {
        return;
    }
    uint l = gl_LocalInvocationID.x;
    uint base = 0u;
    uint held = 1000u;
    uint want = 0u;
    uint seen = 0u;
    for (uint k = 0u; k < 3u; ++k) {
        if (held < 100u) {
            seen += o[base + held] == want ? 1u : 0u;
        }
        uint x = a[g * 512u + ((l * 5u + k * 37u) & 255u)];
        if ((x & 3u) == 1u) {
            uint s = atomicAdd(o[base + 250u], 1u);
            if (s < 100u) {
                want = l + 1u + 64u * k;
                o[base + s] = want;
                held = s;
            }
        }
        if ((x & 12u) == 0u) {
            break;
        }
    }
    if (held < 100u) {
        seen += o[base + held] == want ? 1u : 0u;
    }
    uint s2 = 0xFFFFu;
    if ((a[g * 512u + 300u + l] & 1u) != 0u) {
        s2 = atomicAdd(o[base + 250u], 1u);
    }
    o[base + 128u + l] = s2;
    atomicAdd(o[base + 251u], seen);
}
