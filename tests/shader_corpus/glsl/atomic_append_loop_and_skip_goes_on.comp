#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 1 1
// unordered: 2 0 250
// An append in a loop under an and of two per-lane compares; the lanes that
// skipped it break only when the first compare is false, so lanes with the
// first true and the second false go on holding an earlier round's slot,
// which they mark in the next round.
void main() {
    uint gi = gl_WorkGroupID.x * 128u + gl_LocalInvocationID.x;
    uint s = 1000u;
    for (uint k = 0u; k < 6u; ++k) {
        uint x = a[(gi * 5u + k * 37u) & 511u];
        bool c1 = (x & 3u) != 0u;
        bool c2 = (x & 12u) == 4u;
        if (s < 250u) {
            o[s] += 1000u;
        }
        if (c1 && c2) {
            s = atomicAdd(o[250], 1u);
            if (s < 250u) {
                o[s] = gi + 1u;
            }
        }
        if (!c1) {
            break;
        }
    }
}
