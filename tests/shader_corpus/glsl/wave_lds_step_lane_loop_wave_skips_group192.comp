#version 450
layout(local_size_x = 192) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A step in a loop whose lanes leave one by one (0 to 3 rounds each, each
// adding the next lane's word in its wave) in a group of three waves, under
// an if that the middle wave skips whole. The console's wave runs a round's
// reads for all its lanes still in the loop before any of them writes.
shared uint u[192];
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint l = i & 63u;
    uint w = i & ~63u;
    u[i] = a[g * 512u + i] & 0xFFFFu;
    barrier();
    if (i < 64u || i >= 128u) {
        uint n = a[g * 512u + 256u + i] & 3u;
        for (uint k = 0u; k < n; ++k) {
            u[i] += u[w + ((l + 1u) & 63u)];
        }
    }
    barrier();
    o[g * 256u + i] = u[i];
}
