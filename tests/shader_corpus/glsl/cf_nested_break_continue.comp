#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// Nested loops with per-lane trip counts, a continue in the inner loop and
// breaks out of both.
void main() {
    uint i = gl_LocalInvocationID.x;
    uint acc = 0u;
    uint outer = (a[i] & 7u) + 1u;
    for (uint j = 0u; j < outer; ++j) {
        uint inner = (a[i + 64u] >> (j * 3u)) & 7u;
        for (uint k = 0u; k < inner; ++k) {
            uint w = a[(i + j * 5u + k * 11u) & 255u];
            if ((w & 3u) == 1u) {
                continue;
            }
            acc += w & 0xFFu;
            if (acc > 2000u) {
                break;
            }
        }
        if ((acc & 0x1Fu) == 7u || acc > 3000u) {
            break;
        }
        acc ^= j;
    }
    o[i] = acc;
}
