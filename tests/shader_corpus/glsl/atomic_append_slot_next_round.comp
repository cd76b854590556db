#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 250
// An append in a loop every lane runs alike; in a later round the lanes
// that skip the add mark the slot they took before (each slot is one
// lane's own, so the list's words do not depend on the order of the adds).
void main() {
    uint gi = gl_WorkGroupID.x * 128u + gl_LocalInvocationID.x;
    uint s = 1000u;
    for (uint k = 0u; k < 4u; ++k) {
        uint x = a[(gi * 5u + k * 131u) & 1023u];
        if ((x & 7u) == 1u) {
            s = atomicAdd(o[250], 1u);
            if (s < 250u) {
                o[s] = gi + 1u;
            }
        } else if (s < 250u) {
            o[s] += 1000u * (k + 1u);
        }
    }
}
