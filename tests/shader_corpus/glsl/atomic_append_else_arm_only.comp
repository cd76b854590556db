#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 250
// An append in the else arm of a per-lane if/else whose then arm stores
// elsewhere; the slot used after the if.
void main() {
    uint gi = gl_WorkGroupID.x * 128u + gl_LocalInvocationID.x;
    uint v = a[gi];
    uint s = 1000u;
    if ((v & 3u) == 1u) {
        o[256u + gi] = v;
    } else {
        s = atomicAdd(o[250], 1u);
    }
    if (s < 250u) {
        o[s] = gi + 1u;
    }
}
