#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// Under a per-lane if (bit 16 of the lane's word), with no barrier: each
// lane writes its own word; those with bit 20 set then write a mark and
// return; the rest read the next lane's word in their wave and write their
// own again from it. The console's wave runs the first writes for all its
// lanes in the if, then the reads of those still running, then their
// second writes.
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
        u[i] = (x >> 17) & 0xFFu;
        if ((x & 0x100000u) != 0u) {
            o[g * 256u + i] = 0xABCDu;
            return;
        }
        uint y = u[w + ((l + 1u) & 63u)];
        u[i] = y * 2u + (x >> 25);
    }
    o[g * 256u + i] = u[i];
}
