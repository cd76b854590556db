#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// Under a per-lane if (bit 16 of the lane's word), with no barrier between:
// each lane writes its own word, swaps a value of its own into the next
// lane's word with an atomic exchange and keeps the old one, then reads the
// word two lanes on. The console's wave runs the writes for all its lanes
// in the if, then the exchanges, then the reads.
shared uint u[128];
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint l = i & 63u;
    uint w = i & ~63u;
    uint x = a[g * 512u + i];
    u[i] = x & 0xFFFFu;
    barrier();
    uint r = 0xFFFFFFFFu;
    if ((x & 0x10000u) != 0u) {
        u[i] = (x >> 17) & 0xFFu;
        r = atomicExchange(u[w + ((l + 1u) & 63u)], l + 1000u);
        r += u[w + ((l + 2u) & 63u)] << 16;
    }
    o[g * 256u + i] = r;
    o[g * 256u + 128u + i] = u[i];
}
