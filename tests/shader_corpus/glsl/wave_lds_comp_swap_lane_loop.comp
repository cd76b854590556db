#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A compare-and-swap in a loop whose lanes leave one by one (0 to 3 rounds
// each): round k swaps 4 + the lane into the word k + 1 lanes on in its
// wave when that word is k, and keeps each old value's low bits. Another
// lane's swap of an earlier round may have changed the word; the console's
// wave runs each round's swaps for all its lanes before the next round's.
shared uint u[128];
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint l = i & 63u;
    uint w = i & ~63u;
    uint x = a[g * 512u + i];
    u[i] = x & 3u;
    barrier();
    uint n = (x >> 8) & 3u;
    uint got = 1u;
    for (uint k = 0u; k < n; ++k) {
        uint old = atomicCompSwap(u[w + ((l + 1u + k) & 63u)], k, 4u + l);
        got = got * 128u + (old & 127u);
    }
    o[g * 256u + i] = got;
    o[g * 256u + 128u + i] = u[i];
}
