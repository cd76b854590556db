#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A per-lane if/else whose else arm (opened by s_andn2_saveexec_b64) writes
// the register the then arm read, read again after both: each lane keeps
// the value of the arm it ran.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint x = a[g * 64u + i];
    uint y = a[g * 64u + 128u + i];
    if ((x & 3u) != 0u) {
        o[g * 256u + i] = y * 3u + x;
    } else {
        y = x ^ 0x55u;
        o[g * 256u + 64u + i] = y;
    }
    o[g * 256u + 128u + i] = y + 1u;
}
