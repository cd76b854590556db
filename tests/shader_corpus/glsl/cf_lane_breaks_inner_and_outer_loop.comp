#version 450
layout(local_size_x = 128) in;
layout(std430, binding = 0) readonly buffer In { uint a[]; };
layout(std430, binding = 1) buffer Out { uint o[]; };
// dispatch: 2 1
// Two nested loops of two rounds each, lanes leaving the inner one by one
// and the outer one by one, counts added before and inside the inner loop.
void main() {
    uint i = gl_GlobalInvocationID.x;
    uint acc = 0u;
    for (uint r = 0u; r < 2u; ++r) {
        acc += 16u;
        for (uint q = 0u; q < 2u; ++q) {
            acc += 1u;
            if ((a[(i + r * 7u + q) & 1023u] & 1u) == 0u) {
                break;
            }
        }
        if ((a[(i * 3u + r) & 1023u] & 2u) == 0u) {
            break;
        }
    }
    o[i] = acc;
}
