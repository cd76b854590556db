#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// Three per-lane ifs nested on bits 16-18 of the lane's word, with shared
// accesses at each depth and none between them: the outer if writes the
// lane's word, the middle one reads the next lane's, the inner one writes
// its own again, and the outer one reads the word five lanes on after the
// nested ifs. The console's wave runs each access for all its lanes in the
// ifs around it before the next.
shared uint u[128];
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint l = i & 63u;
    uint w = i & ~63u;
    uint x = a[g * 512u + i];
    u[i] = x & 0xFFFFu;
    barrier();
    uint r = 0u;
    uint r2 = 0u;
    if ((x & 0x10000u) != 0u) {
        u[i] = (x >> 20) & 0xFFu;
        if ((x & 0x20000u) != 0u) {
            r = u[w + ((l + 1u) & 63u)];
            if ((x & 0x40000u) != 0u) {
                u[i] = r + 7u;
            }
        }
        r2 = u[w + ((l + 5u) & 63u)];
    }
    o[g * 256u + i] = (u[i] & 0xFFFFu) | (r2 << 16);
    o[g * 256u + 128u + i] = r;
}
