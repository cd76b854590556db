#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 250
// An append inside two nested loops every lane runs alike, under a
// per-lane if, its slot used at once.
void main() {
    uint gi = gl_WorkGroupID.x * 128u + gl_LocalInvocationID.x;
    for (uint r = 0u; r < p[0].x; ++r) {
        for (uint q = 0u; q < 2u; ++q) {
            uint x = a[(gi + r * 128u + q * 64u) & 511u];
            if ((x & 15u) == q + 3u * r) {
                uint s = atomicAdd(o[250], 1u);
                if (s < 250u) {
                    o[s] = gi * 64u + r * 8u + q;
                }
            }
        }
    }
}
