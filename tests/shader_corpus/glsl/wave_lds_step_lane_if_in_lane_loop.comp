#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// An if/else on a word read from the next lane, inside a loop whose lanes
// leave one by one (0 to 3 rounds each): lanes that read an odd word add it
// to their own, the others then fold in the word two lanes on, which the
// first arm may have just written. The console's wave runs each round's
// first read for all its lanes, then the first arm, then the second.
shared uint u[128];
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint l = i & 63u;
    uint w = i & ~63u;
    u[i] = a[g * 512u + i] & 0xFFFFu;
    barrier();
    uint n = a[g * 512u + 256u + i] & 3u;
    for (uint k = 0u; k < n; ++k) {
        uint v = u[w + ((l + 1u) & 63u)];
        if ((v & 1u) != 0u) {
            u[i] = (u[i] + v) & 0xFFFFu;
        } else {
            u[i] = u[i] ^ u[w + ((l + 2u) & 63u)];
        }
    }
    o[g * 256u + i] = u[i];
}
