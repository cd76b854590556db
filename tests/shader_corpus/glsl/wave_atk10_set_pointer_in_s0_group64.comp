#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// glsl/wave_atk10_lane_if_stores_meet_read_group64 with the read of word
// 200 last: every lane stores its input at its own word, lanes with bits 0
// and 1 of it store 9000 plus their index three words on under a per-lane
// if, then every lane stores word 200 (never stored, 0) plus 5 at word
// 128 + index. RADV keeps the group id in s3 to the end here and puts its
// descriptor set's pointer in s[0:1] (s_mov_b32 s0, s2; s_mov_b32 s1, 0),
// a copy the corpus's mapping to the console's conventions moves to the
// set's 64-bit pair as it moves loads through s[2:3].
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint base = g * 256u;
    uint x = a[g * 512u + i];
    o[base + i] = x;
    if ((x & 3u) == 3u) {
        o[base + i + 3u] = 9000u + i;
    }
    o[base + 128u + i] = o[base + 200u] + 5u;
}
