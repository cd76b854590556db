#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// Two loops, the inner one left by a break under a per-lane condition and
// shortened by a continue under another; the outer one left early by some
// lanes. The compiler keeps each loop's exit lanes in a mask of its own.
void main() {
    uint i = gl_GlobalInvocationID.x;
    uint x = a[i];
    uint sum = 0u;
    uint rounds = 0u;
    while (rounds < 6u) {
        uint k = 0u;
        do {
            x = x * 1103515245u + 12345u;
            k++;
            if (((x >> 9) & 3u) == 0u) {
                continue;
            }
            sum += (x >> 16) & 0xFFu;
            if (((x >> 20) & 7u) == (i & 7u)) {
                break;
            }
        } while (k < (i & 15u) + 2u);
        rounds++;
        if ((sum & 0x3Fu) == 5u) {
            break;
        }
        sum ^= k << rounds;
    }
    o[i] = sum * 8u + rounds;
}
