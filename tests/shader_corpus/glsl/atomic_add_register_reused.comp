#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 60
// unordered: 2 256 316
// An append under a per-lane if, then a per-lane atomic exchange (not an
// append) under another, whose result register is the one the append's add
// used, read by every lane after both. Each list is compared as a set, the
// counters and the exchanged words exactly.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint gi = g * 128u + i;
    uint v = a[gi];
    uint s1 = 1000u;
    if ((v & 3u) == 0u) {
        s1 = atomicAdd(o[g * 256u + 60u], 1u);
    }
    uint e = 5u;
    if ((v & 12u) == 4u) {
        e = atomicExchange(o[g * 256u + 128u + i], v);
    }
    if (s1 < 60u) {
        o[g * 256u + s1] = gi + 1u + e;
    }
}
