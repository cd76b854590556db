#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
shared uint s[256];
// Odd-even transposition sort of 256 words by one wave: each phase swaps
// neighbours other lanes wrote in the phase before.
void main() {
    uint i = gl_LocalInvocationIndex;
    for (uint k = 0u; k < 4u; ++k) {
        s[i + 64u * k] = a[i + 64u * k] & 0xFFFFu;
    }
    barrier();
    for (uint phase = 0u; phase < 256u; ++phase) {
        for (uint k = 0u; k < 2u; ++k) {
            uint j = 2u * (i + 64u * k) + (phase & 1u);
            if (j + 1u < 256u) {
                uint x = s[j];
                uint y = s[j + 1u];
                if (x > y) {
                    s[j] = y;
                    s[j + 1u] = x;
                }
            }
        }
        barrier();
    }
    for (uint k = 0u; k < 4u; ++k) {
        o[i + 64u * k] = s[i + 64u * k];
    }
}
