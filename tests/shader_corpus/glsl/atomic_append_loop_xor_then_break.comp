#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 1 1
// unordered: 2 0 250
// An append in a loop under the exclusive or of two per-lane compares; the
// lanes where both are alike break after it. Each slot is stored at once
// and the last one marked after the loop.
void main() {
    uint gi = gl_WorkGroupID.x * 128u + gl_LocalInvocationID.x;
    uint last = 1000u;
    for (uint k = 0u; k < 6u; ++k) {
        uint x = a[(gi * 3u + k * 59u) & 511u];
        bool c1 = (x & 3u) == 0u;
        bool c2 = (x & 12u) == 4u;
        if (c1 != c2) {
            last = atomicAdd(o[250], 1u);
            if (last < 250u) {
                o[last] = gi * 8u + k;
            }
        }
        if (c1 == c2) {
            break;
        }
    }
    if (last < 250u) {
        o[last] += 100000u;
    }
}
