#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 1 1
// unordered: 2 0 250
// An append in a loop whose trip count is the lane's own, the last slot
// stored after the loop.
void main() {
    uint gi = gl_WorkGroupID.x * 128u + gl_LocalInvocationID.x;
    uint v = a[gi];
    uint last = 1000u;
    for (uint k = 0u; k <= (v & 3u); ++k) {
        uint x = a[(gi * 11u + k * 53u) & 511u];
        if ((x & 3u) == 1u) {
            last = atomicAdd(o[250], 1u);
        }
    }
    if (last < 250u) {
        o[last] = gi + 1u;
    }
}
