#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// Two steps, each under a per-lane if of its own (lanes from 32 adding the
// word 16 lanes back, then lanes from 48 the word 8 lanes back), with no
// barrier anywhere after the group's first: the second step reads words
// the first one wrote.
shared uint u[128];
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint l = i & 63u;
    uint w = i & ~63u;
    u[i] = a[g * 512u + i] & 0xFFFFu;
    barrier();
    if (l >= 32u) {
        u[i] += u[w + ((l + 48u) & 63u)];
    }
    if (l >= 48u) {
        u[i] += u[w + ((l + 56u) & 63u)];
    }
    o[g * 256u + i] = u[i];
}
