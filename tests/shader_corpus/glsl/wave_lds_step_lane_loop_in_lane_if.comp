#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A step in a loop whose lanes leave one by one, the loop inside a per-lane
// if (bit 16 of the lane's word): each lane in the if runs 0 to 3 rounds,
// each adding the word of the next lane in its wave, which that lane may
// overwrite in the same round. The console's wave runs a round's reads for
// all its lanes still in the loop before any of them writes.
shared uint u[128];
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint l = i & 63u;
    uint w = i & ~63u;
    uint x = a[g * 512u + i];
    u[i] = x & 0xFFFFu;
    barrier();
    if ((x & 0x10000u) != 0u) {
        uint n = a[g * 512u + 256u + i] & 3u;
        for (uint k = 0u; k < n; ++k) {
            u[i] += u[w + ((l + 1u) & 63u)];
        }
    }
    o[g * 256u + i] = u[i];
}
