#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 1 1
// unordered: 2 0 250
// An append under a per-lane if in a loop after a per-lane break, the slot stored after the
// loop by lanes that took one.
void main() {
    uint gi = gl_WorkGroupID.x * 128u + gl_LocalInvocationID.x;
    uint last = 1000u;
    for (uint k = 0u; k < 6u; ++k) {
        uint x = a[(gi * 7u + k * 29u) & 511u];
        if ((x & 15u) == 9u) {
            break;
        }
        if ((x & 7u) == 0u) {
            last = atomicAdd(o[250], 1u);
        }
    }
    if (last < 250u) {
        o[last] = gi + 1u;
    }
}
