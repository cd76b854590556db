#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 1 1
// unordered: 2 0 250
// An append in a loop lanes leave one by one by a break, after the break
// in the same round.
void main() {
    uint gi = gl_LocalInvocationID.x;
    for (uint k = 0u; k < 8u; ++k) {
        uint x = a[(gi * 3u + k * 17u) & 511u];
        if ((x & 15u) == 7u) {
            break;
        }
        if ((x & 7u) == 0u) {
            uint s = atomicAdd(o[250], 1u);
            if (s < 250u) {
                o[s] = gi * 8u + k;
            }
        }
    }
}
