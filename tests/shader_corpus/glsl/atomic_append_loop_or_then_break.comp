#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 1 1
// unordered: 2 0 250
// An append in a loop under an or of two per-lane compares; the lanes that
// skipped it (both compares false) break after it, the others go on. The
// last slot is stored after the loop.
void main() {
    uint gi = gl_WorkGroupID.x * 128u + gl_LocalInvocationID.x;
    uint last = 1000u;
    for (uint k = 0u; k < 6u; ++k) {
        uint x = a[(gi * 7u + k * 41u) & 511u];
        bool c1 = (x & 7u) == 1u;
        bool c2 = (x & 24u) == 8u;
        if (c1 || c2) {
            last = atomicAdd(o[250], 1u);
        }
        if (!c1 && !c2) {
            break;
        }
    }
    if (last < 250u) {
        o[last] = gi + 1u;
    }
}
