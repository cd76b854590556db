#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 1 1
// unordered: 2 0 250
// An append in a loop after a per-lane continue, each slot stored at once.
void main() {
    uint gi = gl_WorkGroupID.x * 128u + gl_LocalInvocationID.x;
    for (uint k = 0u; k < 4u; ++k) {
        uint x = a[(gi * 7u + k * 29u) & 511u];
        if ((x & 3u) != 2u) {
            continue;
        }
        uint s = atomicAdd(o[250], 1u);
        if (s < 250u) {
            o[s] = gi * 4u + k;
        }
    }
}
