#version 450
layout(local_size_x = 100, local_size_y = 1, local_size_z = 1) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A group of 100x1x1 (100 invocations). Under a per-lane if (bit 16 of the
// lane's word), with no barrier: each lane writes its own word, reads the
// next lane's in its wave (round the wave's lanes the group holds) and
// writes its own again from it. The console's wave runs the first writes
// for all its lanes in the if, then the reads, then the second writes.
shared uint u[100];
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationIndex;
    uint l = i & 63u;
    uint w = i & ~63u;
    uint wn = min(64u, 100u - w);
    uint x = a[g * 512u + i];
    u[i] = x & 0xFFFFu;
    barrier();
    if ((x & 0x10000u) != 0u) {
        u[i] = (x >> 17) & 0xFFu;
        uint y = u[w + (l + 1u) % wn];
        u[i] = y * 2u + (x >> 25);
    }
    barrier();
    o[g * 256u + i] = u[i];
}
