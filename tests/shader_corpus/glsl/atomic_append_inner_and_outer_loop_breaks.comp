#version 450
layout(local_size_x = 128) in;
layout(std430, binding = 0) readonly buffer In { uint a[]; };
layout(std430, binding = 1) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 1 0 250
// Appends in the inner and the outer of two nested loops, lanes leaving
// each one by one.
void main() {
    uint gi = gl_WorkGroupID.x * 128u + gl_LocalInvocationID.x;
    for (uint r = 0u; r < 3u; ++r) {
        for (uint q = 0u; q < 3u; ++q) {
            uint x = a[(gi * 5u + r * 37u + q * 11u) & 1023u];
            if ((x & 15u) == 0u) {
                uint s = atomicAdd(o[250], 1u);
                if (s < 250u) {
                    o[s] = gi * 64u + r * 8u + q + 1u;
                }
            }
            if ((x & 48u) == 16u) {
                break;
            }
        }
        uint y = a[(gi * 3u + r * 101u) & 1023u];
        if ((y & 15u) == 1u) {
            uint s = atomicAdd(o[250], 1u);
            if (s < 250u) {
                o[s] = gi * 64u + r * 8u + 7u;
            }
        }
        if ((y & 48u) == 32u) {
            break;
        }
    }
}
