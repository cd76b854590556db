#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 250
// Appends under an and and an or of two per-lane compares, one after the
// other, the second under a compare the first forces.
void main() {
    uint gi = gl_WorkGroupID.x * 128u + gl_LocalInvocationID.x;
    uint v = a[gi];
    bool c1 = (v & 3u) != 0u;
    bool c2 = (v & 12u) == 8u;
    if (c1 && c2) {
        uint s = atomicAdd(o[250], 1u);
        if (s < 250u) {
            o[s] = gi + 1u;
        }
        if (c1 || (v & 16u) != 0u) {
            uint t = atomicAdd(o[250], 1u);
            if (t < 250u) {
                o[t] = gi + 1001u;
            }
        }
    }
    if (!(c1 || c2)) {
        uint s = atomicAdd(o[250], 1u);
        if (s < 250u) {
            o[s] = gi + 2001u;
        }
    }
}
