#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A loop of at most 12 rounds each lane breaks out of by its own input's
// bits, adding a uniform word indexed by the round (a scalar load in the
// body, before the break) times the round plus one.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint base = g * 256u;
    uint x = a[g * 512u + i];
    uint acc = 0u;
    for (uint r = 0u; r < 12u; ++r) {
        acc += p[r & 3u].x * (r + 1u);
        if (((x >> r) & 1u) == 0u) {
            break;
        }
    }
    o[base + i] = acc;
}
