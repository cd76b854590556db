#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// if/else on a per-lane condition: both arms run under part of EXEC, which
// s_or_b64 restores after the else arm; nested once.
void main() {
    uint i = gl_LocalInvocationID.x;
    uint v = a[i];
    uint r;
    if ((v & 3u) == 0u) {
        r = v * 3u;
        if ((v & 16u) != 0u) {
            r ^= a[i + 64u];
        } else {
            r += i;
        }
    } else {
        r = v >> 3;
        if (i > p[1].x) {
            r = ~r;
        }
    }
    o[i] = r + (v & 1u);
}
