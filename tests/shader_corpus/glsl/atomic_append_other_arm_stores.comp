#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 250
// An append in the then arm; the else arm stores the variable the slot is
// merged into (another value), then every lane writes it.
void main() {
    uint gi = gl_WorkGroupID.x * 128u + gl_LocalInvocationID.x;
    uint v = a[gi];
    uint s;
    if ((v & 3u) == 1u) {
        s = atomicAdd(o[250], 1u);
    } else {
        s = 300u + (v & 7u);
        o[256u + gi] = s;
    }
    if (s < 250u) {
        o[s] = gi + 1u;
    }
}
