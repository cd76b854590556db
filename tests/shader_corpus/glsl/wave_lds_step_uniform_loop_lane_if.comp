#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// One step under a per-lane if (lanes from 32 add the word 16 lanes back)
// in a loop every lane runs alike, two or three rounds by a parameter: each
// round reads what the round before wrote.
shared uint u[128];
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint l = i & 63u;
    uint w = i & ~63u;
    u[i] = a[g * 512u + i] & 0xFFFFu;
    barrier();
    uint rounds = 2u + (p[0].x & 1u);
    for (uint k = 0u; k < rounds; ++k) {
        if (l >= 32u) {
            u[i] += u[w + ((l + 48u) & 63u)];
        }
    }
    o[g * 256u + i] = u[i];
}
