#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 1 1
// unordered: 2 0 248
// An append whose step is a power of two from a uniform shift (1 << p[0].x,
// eight words): count and place shifted.
void main() {
    uint gi = gl_LocalInvocationID.x;
    uint v = a[gi];
    if ((v & 7u) == 6u) {
        uint step = 1u << p[0].x;
        uint s = atomicAdd(o[250], step);
        if (s + step <= 248u) {
            o[s] = gi + 1u;
            o[s + step - 1u] = 9u;
        }
    }
}
