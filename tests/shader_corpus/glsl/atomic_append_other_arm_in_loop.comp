#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 250
// unordered: 2 256 512
// An append in the then arm of a per-lane if in a loop every lane runs
// alike; the else arm overwrites the variable with its own value and
// writes it to the lane's word; the slot is stored after the loop.
void main() {
    uint gi = gl_WorkGroupID.x * 128u + gl_LocalInvocationID.x;
    uint s = 1000u;
    for (uint k = 0u; k < 3u; ++k) {
        uint x = a[(gi * 9u + k * 71u) & 1023u];
        if ((x & 7u) == 3u) {
            s = atomicAdd(o[250], 1u);
        } else {
            s = 500u + k;
            o[256u + (gi & 255u)] += s;
        }
    }
    if (s < 250u) {
        o[s] = gi + 1u;
    }
}
