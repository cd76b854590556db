#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// As glsl_open/wave_atk10_lane_if_stores_meet_group64, the buffer also
// read: every lane reads word 200 (never stored, 0), stores its input at
// its own word, lanes with bits 0 and 1 of it store 9000 plus their index
// three words on under a per-lane if, then every lane stores what it read
// plus 5 at word 128 + index. The console's wave makes every first store
// before any second one.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint base = g * 256u;
    uint x = a[g * 512u + i];
    uint v = o[base + 200u];
    o[base + i] = x;
    if ((x & 3u) == 3u) {
        o[base + i + 3u] = 9000u + i;
    }
    o[base + 128u + i] = v + 5u;
}
