#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// Two loops whose lanes leave one by one, one after the other with no
// barrier between: the first (0 to 3 rounds) adds the next lane's word,
// the second (0 to 3 rounds, another count) adds the word three lanes on.
// The console's wave runs each round's reads for all its lanes still in
// the loop before any of them writes, and the first loop whole before the
// second.
shared uint u[128];
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint l = i & 63u;
    uint w = i & ~63u;
    uint x = a[g * 512u + 256u + i];
    u[i] = a[g * 512u + i] & 0xFFFFu;
    barrier();
    for (uint k = 0u; k < (x & 3u); ++k) {
        u[i] += u[w + ((l + 1u) & 63u)];
    }
    for (uint k = 0u; k < ((x >> 4) & 3u); ++k) {
        u[i] ^= u[w + ((l + 3u) & 63u)] << 1;
    }
    o[g * 256u + i] = u[i];
}
