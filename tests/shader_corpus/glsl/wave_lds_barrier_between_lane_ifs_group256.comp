#version 450
layout(local_size_x = 256) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// Two per-lane ifs with the group's barrier between them in code every lane
// runs, each reading a word of another lane in its wave and then writing
// its own with no barrier: the lanes with bit 16 set add one to the next
// lane's word, then those with bit 17 set fold in the word three lanes on.
// The console's wave runs each if's reads for all its lanes before their
// writes.
shared uint u[256];
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint l = i & 63u;
    uint w = i & ~63u;
    uint x = a[g * 512u + i];
    u[i] = x & 0xFFFFu;
    barrier();
    if ((x & 0x10000u) != 0u) {
        u[i] = u[w + ((l + 1u) & 63u)] + 1u;
    }
    barrier();
    if ((x & 0x20000u) != 0u) {
        u[i] = u[i] ^ (u[w + ((l + 3u) & 63u)] << 1);
    }
    barrier();
    o[g * 256u + i] = u[i];
}
