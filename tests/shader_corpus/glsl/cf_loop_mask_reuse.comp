#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// Nested loops with a continue and a break, then a loop whose lanes leave
// one by one while its counter stays the same for the whole wave: the
// compiler keeps the first loops' exit lanes in registers that the last
// loop's counter takes over.
void main() {
    uint i = gl_GlobalInvocationID.x;
    uint v = a[i];
    uint acc = 0u;
    for (uint x = 0u; x < p[0].z; ++x) {
        if (((v >> x) & 1u) != 0u) {
            continue;
        }
        for (uint y = 0u; y < p[0].w; ++y) {
            if (((v >> (x + y + 8u)) & 3u) == 3u) {
                break;
            }
            acc += x * 7u + y;
        }
    }
    uint n = 0u;
    uint w = v >> 12;
    while (w != 0u && n < 200u) {
        if ((w & 1u) != 0u) {
            acc ^= n * 3u;
        }
        w >>= 1;
        ++n;
    }
    o[i] = acc + (n << 16);
}
