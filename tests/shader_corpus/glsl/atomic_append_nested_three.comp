#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 250
// An append under three nested per-lane ifs, the slot stored under the
// innermost one and a marker written by lanes of the middle one after it.
void main() {
    uint gi = gl_WorkGroupID.x * 128u + gl_LocalInvocationID.x;
    uint v = a[gi];
    if ((v & 1u) != 0u) {
        if ((v & 6u) != 0u) {
            if ((v & 24u) != 8u) {
                uint s = atomicAdd(o[250], 1u);
                if (s < 250u) {
                    o[s] = gi + 1u;
                }
            }
            atomicAdd(o[251], 1u);
        }
    }
}
