#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 1 1
// unordered: 2 0 120
// unordered: 2 125 245
// Two lists in one buffer, each with its counter, appended to in one loop
// whose lanes leave one by one; each lane reads back its own slots of the
// round before in the next round.
void main() {
    uint gi = gl_WorkGroupID.x * 128u + gl_LocalInvocationID.x;
    uint s = 1000u;
    uint t = 1000u;
    for (uint k = 0u; k < 5u; ++k) {
        uint x = a[(gi * 5u + k * 37u) & 511u];
        if (s < 120u) {
            o[s] += 1000u;
        }
        if (t < 120u) {
            o[125u + t] += 2000u;
        }
        if ((x & 7u) == 1u) {
            s = atomicAdd(o[250], 1u);
            if (s < 120u) {
                o[s] = gi + 1u;
            }
        }
        if ((x & 24u) == 8u) {
            t = atomicAdd(o[251], 1u);
            if (t < 120u) {
                o[125u + t] = gi + 1u;
            }
        }
        if ((x & 48u) == 0u) {
            break;
        }
    }
}
