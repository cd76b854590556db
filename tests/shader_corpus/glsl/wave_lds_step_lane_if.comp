#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// One step under a per-lane if, in groups of two waves: lanes 32 to 63 add
// the word 16 lanes back in their own wave, which lanes 32 to 47 overwrite
// in the same step. The console's 64 lanes read every word before any lane
// writes; the host's narrower subgroups of one wave must too.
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
    o[g * 256u + i] = u[i];
}
