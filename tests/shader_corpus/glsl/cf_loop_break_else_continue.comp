#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A loop with an if/else whose then arm continues and whose else arm
// breaks when its own test holds, a store after the loop.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint s = 0u;
    uint k = 0u;
    for (; k < 20u; ++k) {
        uint x = a[g * 64u + ((i * 3u + k) & 63u)];
        if ((x & 3u) != 0u) {
            s += x & 255u;
            continue;
        } else {
            s ^= k;
            if ((x & 12u) == 0u) {
                break;
            }
        }
        s += 1u;
    }
    o[g * 256u + i] = s;
    o[g * 256u + 64u + i] = k;
}
