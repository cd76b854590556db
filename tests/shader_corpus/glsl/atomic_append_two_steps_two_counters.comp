#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 1 1
// unordered: 2 0 120
// unordered: 2 128 248
// Two appends to two counters under one per-lane if, one of two words and
// one of a uniform's count (p[0].x, 3).
void main() {
    uint gi = gl_LocalInvocationID.x;
    uint v = a[gi];
    if ((v & 3u) == 2u) {
        uint s1 = atomicAdd(o[250], 2u);
        uint s2 = atomicAdd(o[251], p[0].x);
        if (s1 < 118u) {
            o[s1] = gi + 1u;
            o[s1 + 1u] = 5u;
        }
        if (s2 + p[0].x <= 120u) {
            for (uint j = 0u; j < p[0].x; ++j) {
                o[128u + s2 + j] = gi * 4u + j;
            }
        }
    }
}
