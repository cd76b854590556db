#version 450
layout(local_size_x = 192) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
shared uint s[192];
// Barriers in both loops of a nest with uniform trip counts (one from the
// uniform block), three waves exchanging in each inner step.
void main() {
    uint i = gl_LocalInvocationID.x;
    s[i] = a[i] & 0xFFFu;
    barrier();
    for (uint r = 0u; r < 3u; ++r) {
        for (uint k = 0u; k < p[0].x; ++k) {
            uint v = s[(i + 64u * (k + 1u)) % 192u];
            barrier();
            s[i] = (s[i] + v) & 0xFFFFu;
            barrier();
        }
        if ((s[i] & 1u) != 0u) {
            s[i] ^= r;
        }
        barrier();
    }
    o[i] = s[i];
}
