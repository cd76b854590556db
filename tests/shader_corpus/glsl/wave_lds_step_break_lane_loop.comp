#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// Up to four rounds of a step, each lane leaving at the first odd word it
// reads two lanes on in its wave (a break between the read and the write),
// in groups of two waves. The console's wave runs a round's reads for all
// its lanes still in the loop before any of them writes.
shared uint u[128];
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint l = i & 63u;
    uint w = i & ~63u;
    u[i] = a[g * 512u + i] & 0xFFFFu;
    barrier();
    for (uint k = 0u; k < 4u; ++k) {
        uint v = u[w + ((l + 2u) & 63u)];
        if ((v & 1u) != 0u) {
            break;
        }
        u[i] += v + k;
    }
    o[g * 256u + i] = u[i];
}
