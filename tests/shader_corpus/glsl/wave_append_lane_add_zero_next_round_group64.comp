#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 100
// unordered: 2 256 356
shared uint sh[64];
// A group of one wave runs three rounds (the count from the uniform
// buffer). Each round: the lanes whose word has bit 4 (kept once set)
// store 2 at the old value their own add of the round before gave them;
// the lanes with (word & 3) == 1 append a 1 (an add the compiler makes once
// for the wave); then every lane adds its bit 4, 0 or 1, to the same
// counter; then the lanes swap a word through shared memory. A lane that
// added 0 holds the counter as the wave's adds left it: the slot the next
// round's first append takes, whose 1 the wave stores after the lane's 2.
// Every appended word ends as 1, every word a lane added 1 for (but the
// last round's) as 2.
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
    uint carry = 0u;
    uint acc = 0u;
    for (uint k = 0u; k < p[0].x; ++k) {
        uint y = a[g * 512u + k * 64u + l] | carry;
        if ((y & 16u) != 0u) {
            if (held < 100u) {
                o[base + held] = 2u;
            }
        }
        if ((y & 3u) == 1u) {
            uint s = atomicAdd(o[base + 250u], 1u);
            if (s < 100u) {
                o[base + s] = 1u;
            }
        }
        held = atomicAdd(o[base + 250u], (y >> 4) & 1u);
        carry = y & 16u;
        sh[l] = k * 64u + l;
        barrier();
        acc += sh[l ^ 9u];
        barrier();
    }
    o[base + 128u + l] = acc;
}
