#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// Lanes whose word has bit 17 clear write a mark and return; the others,
// with no barrier, write their own word, read the next lane's in their
// wave (a returned lane's word as it was) and write their own again from
// it. The console's wave runs the first writes for all its lanes still
// running, then the reads, then the second writes.
shared uint u[128];
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint l = i & 63u;
    uint w = i & ~63u;
    uint x = a[g * 512u + i];
    u[i] = x & 0xFFFFu;
    barrier();
    if ((x & 0x20000u) == 0u) {
        o[g * 256u + i] = 0xABCDu;
        return;
    }
    u[i] = (x >> 18) & 0xFFu;
    uint y = u[w + ((l + 1u) & 63u)];
    u[i] = y * 2u + (x >> 26);
    o[g * 256u + i] = u[i];
}
