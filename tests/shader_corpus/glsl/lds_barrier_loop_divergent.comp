#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
shared uint s[128];
// Barriers in a loop whose body takes per-lane paths (an if holding an
// inner loop of per-lane length) between them; two waves.
void main() {
    uint i = gl_LocalInvocationID.x;
    s[i] = a[i] & 0xFFu;
    barrier();
    for (uint r = 0u; r < p[1].x % 8u + 4u; ++r) {
        uint v = s[(i + 1u) & 127u];
        if (((i + r) & 1u) != 0u) {
            v = s[(i + 127u) & 127u] * 3u;
            for (uint k = 0u; k < (i & 3u); ++k) {
                v += s[(i + k * 7u) & 127u];
            }
        }
        barrier();
        s[i] = (v + r) & 0xFFFFu;
        barrier();
    }
    o[i] = s[i];
}
