#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A per-lane if/else whose else arm (with an if/else of its own) LLVM lays
// out first and whose then arm runs second: a flow block taken when no lane
// runs the else arm turns the then lanes on (s_andn2_saveexec_b64), and the
// else arm's end turns them on again; every arm stores.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint v = a[g * 64u + i];
    if ((v & 5u) == 1u) {
        o[g * 256u + i] = v * 7u;
    } else {
        o[g * 256u + 64u + i] = v >> 2;
        if ((v & 64u) != 0u) {
            o[g * 256u + 128u + i] = v ^ p[0].y;
        } else {
            o[g * 256u + 192u + i] = v + i;
        }
    }
}
