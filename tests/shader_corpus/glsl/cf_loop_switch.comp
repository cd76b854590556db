#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// A switch on per-lane data inside a loop, with a case that leaves the loop.
void main() {
    uint i = gl_LocalInvocationID.x;
    uint acc = i;
    for (uint k = 0u; k < 12u; ++k) {
        uint w = a[(i * 3u + k) & 255u];
        bool leave = false;
        switch (w & 7u) {
        case 0u: acc += w >> 8; break;
        case 1u:
        case 2u: acc ^= w; break;
        case 3u: acc = acc * 5u + k; break;
        case 4u: leave = (acc & 3u) == 0u; break;
        default: acc -= k;
        }
        if (leave) {
            break;
        }
    }
    o[i] = acc;
}
