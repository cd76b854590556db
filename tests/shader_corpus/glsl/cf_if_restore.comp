#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// Per-lane ifs without an else, one nested in another, each with a store
// so none becomes a select: EXEC narrowed by s_and_saveexec_b64 and
// restored by s_or_b64 exec after each.
void main() {
    uint i = gl_LocalInvocationID.x;
    uint v = a[i];
    o[i] = v;
    if ((v & 3u) == 0u) {
        o[i] = v * 3u;
        if ((v & 16u) != 0u) {
            o[i + 64u] = a[i + 64u] ^ i;
        }
        o[i + 128u] = v >> 2;
    }
    if (i > p[1].x) {
        o[i + 192u] = ~v;
    }
}
