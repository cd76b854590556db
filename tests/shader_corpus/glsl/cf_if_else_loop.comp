#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A per-lane if/else (the else arm opened by s_andn2_saveexec_b64) in a
// loop whose lanes leave one by one (1 to 4 rounds by the lane's word),
// each arm storing: a lane's else arm runs again in each of its rounds.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint v = a[g * 64u + i];
    uint n = (v & 3u) + 1u;
    uint acc = 0u;
    for (uint r = 0u; r < n; ++r) {
        uint x = a[g * 64u + ((i + r * 17u) & 63u)];
        if ((x & 4u) != 0u) {
            acc = acc * 3u + x;
            o[g * 256u + 64u + i] = acc;
        } else {
            acc ^= x >> 3;
            o[g * 256u + 128u + i] = acc;
        }
    }
    o[g * 256u + i] = acc;
}
