#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// The reduction tail of a wave in groups of two waves: after the group's
// barrier, each lane adds the word 16, 8, 4, 2 and 1 lanes further on in
// its own wave in straight code, with no barrier between the steps (the
// console's 64 lanes run them in lock step, so the compiler emits none).
shared uint u[128];
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint l = i & 63u;
    uint w = i & ~63u;
    u[i] = a[g * 512u + i] & 0xFFFFu;
    barrier();
    u[i] += u[w + ((l + 16u) & 63u)];
    u[i] += u[w + ((l + 8u) & 63u)];
    u[i] += u[w + ((l + 4u) & 63u)];
    u[i] += u[w + ((l + 2u) & 63u)];
    u[i] += u[w + ((l + 1u) & 63u)];
    o[g * 256u + i] = u[i];
}
