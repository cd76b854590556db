#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 250
// Appends to one list at each of three nested per-lane ifs, the inner ones
// before and after the next level's if, the slots merged and stored once
// after the outermost if.
void main() {
    uint gi = gl_WorkGroupID.x * 128u + gl_LocalInvocationID.x;
    uint v = a[gi];
    uint s1 = 1000u, s2 = 1000u, s3 = 1000u;
    if ((v & 3u) != 0u) {
        s1 = atomicAdd(o[250], 1u);
        if ((v & 12u) != 0u) {
            if ((v & 48u) == 16u) {
                s3 = atomicAdd(o[250], 1u);
            }
            s2 = atomicAdd(o[250], 1u);
        }
    }
    if (s1 < 250u) {
        o[s1] = gi + 1u;
    }
    if (s2 < 250u) {
        o[s2] = gi + 1001u;
    }
    if (s3 < 250u) {
        o[s3] = gi + 2001u;
    }
}
