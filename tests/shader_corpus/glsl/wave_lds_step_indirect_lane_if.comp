#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// One step under a per-lane if whose word to add is chosen by the input:
// any lane of the wave may read a word another lane overwrites in the
// step, and the read's place comes from a buffer load under the if.
shared uint u[128];
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint l = i & 63u;
    uint w = i & ~63u;
    u[i] = a[g * 512u + i] & 0xFFFFu;
    barrier();
    if (l < 32u) {
        u[i] += u[w + (a[g * 512u + 256u + i] & 63u)];
    }
    o[g * 256u + i] = u[i];
}
