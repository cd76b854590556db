#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 250
// An append under a per-lane if whose condition is the exclusive or of two
// compares, then another under one of them alone.
void main() {
    uint gi = gl_WorkGroupID.x * 128u + gl_LocalInvocationID.x;
    uint v = a[gi];
    bool c1 = (v & 3u) == 1u;
    bool c2 = (v & 12u) == 4u;
    if (c1 ^^ c2) {
        uint s = atomicAdd(o[250], 1u);
        if (s < 250u) {
            o[s] = gi + 1u;
        }
        if (c1) {
            uint t = atomicAdd(o[250], 1u);
            if (t < 250u) {
                o[t] = gi + 1001u;
            }
        }
    }
}
