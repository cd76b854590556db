#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 120
// unordered: 2 121 241
// Two lists filled from the two arms of one per-lane if/else inside a loop
// every lane runs alike; each lane's slot stored within its arm.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    for (uint r = 0u; r < p[0].x; ++r) {
        uint x = a[g * 256u + r * 64u + (i & 63u)] + i;
        if ((x & 3u) == 0u) {
            uint s = atomicAdd(o[g * 256u + 120u], 1u);
            if (s < 120u) {
                o[g * 256u + s] = x;
            }
        } else if ((x & 3u) == 1u) {
            uint s = atomicAdd(o[g * 256u + 241u], 1u);
            if (s < 120u) {
                o[g * 256u + 121u + s] = x;
            }
        }
    }
}
