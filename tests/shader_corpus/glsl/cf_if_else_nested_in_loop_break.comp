#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A loop whose lanes leave one by one (per-lane trip count), an if/else
// nested in an if/else inside it, and a break from the inner else arm.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint v = a[g * 64u + i];
    uint n = v & 15u;
    uint h = 7u;
    for (uint k = 0u; k < n; ++k) {
        uint x = a[g * 64u + ((i + k * 5u) & 63u)];
        if ((x & 1u) != 0u) {
            if ((x & 2u) != 0u) {
                h = h * 3u + x;
            } else {
                h ^= x >> 2;
            }
        } else {
            if ((x & 4u) != 0u) {
                h += k;
            } else {
                o[g * 256u + 64u + i] = h;
                break;
            }
        }
    }
    o[g * 256u + i] = h;
}
