#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A group of two waves that also shares memory: the lanes whose word has
// bit 0 set store it to the output (a per-lane if), then the lanes with
// bit 1 set read back the word of the lane five further on in their wave
// (another per-lane if) and pass it on through shared memory, with no
// barrier. The console's wave stores for all its lanes before any loads.
shared uint u[128];
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint l = i & 63u;
    uint w = i & ~63u;
    uint x = a[g * 512u + i];
    if ((x & 1u) != 0u) {
        o[g * 256u + i] = x >> 8;
    }
    u[i] = 7u;
    if ((x & 2u) != 0u) {
        u[i] = o[g * 256u + w + ((l + 5u) & 63u)];
    }
    barrier();
    o[g * 256u + 128u + i] = u[i] * 3u + l;
}
