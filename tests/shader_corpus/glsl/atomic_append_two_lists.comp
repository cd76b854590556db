#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 100
// unordered: 2 101 201
// Two append buffers, each counter's add under a per-lane if of its own, one
// after the other, their slots used after both: LLVM's atomic optimiser
// makes each one add per wave, and RADV keeps both adds' old values in one
// register, which the second if's merge carries. Each list is compared as a
// set, each counter exactly.
void main() {
    uint gi = gl_WorkGroupID.x * 128u + gl_LocalInvocationID.x;
    uint v = a[gi];
    uint s1 = 1000u, s2 = 1000u;
    if ((v & 3u) == 0u) {
        s1 = atomicAdd(o[100], 1u);
    }
    if ((v & 12u) == 4u) {
        s2 = atomicAdd(o[201], 1u);
    }
    if (s1 < 100u) {
        o[s1] = gi + 1u;
    }
    if (s2 < 100u) {
        o[101u + s2] = gi + 1u;
    }
}
