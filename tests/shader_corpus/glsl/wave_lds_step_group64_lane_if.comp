#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 4 1
// One step under a per-lane if, in groups of one wave: lanes 32 to 63 add
// the word 16 lanes back, which lanes 32 to 47 overwrite in the same step.
shared uint u[64];
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    u[i] = a[g * 512u + i] & 0xFFFFu;
    barrier();
    if (i >= 32u) {
        u[i] += u[(i + 48u) & 63u];
    }
    o[g * 256u + i] = u[i];
}
