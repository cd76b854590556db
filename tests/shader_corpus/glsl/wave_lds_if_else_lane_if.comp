#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// An if/else on the lane: the odd lanes read their even neighbour's word in
// the then-arm, the even lanes overwrite their own in the else-arm, with no
// barrier; the console's wave runs the then-arm first, so the odd lanes
// read the words as they were.
shared uint u[64];
void main() {
    uint g = gl_WorkGroupID.x;
    uint l = gl_LocalInvocationID.x;
    uint x = a[g * 512u + l];
    u[l] = x & 0xFFFFu;
    barrier();
    uint r;
    if ((l & 1u) != 0u) {
        r = u[l - 1u] * 3u;
    } else {
        u[l] = x >> 16;
        r = l;
    }
    o[g * 256u + l] = r;
    o[g * 256u + 64u + l] = u[l];
}
