#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 250
// An append under a per-lane if; after the merge, lanes where the if's
// compare and another differ read the slot's variable (those that took a
// slot store their item there, the others their own value elsewhere).
void main() {
    uint gi = gl_WorkGroupID.x * 128u + gl_LocalInvocationID.x;
    uint v = a[gi];
    bool c = (v & 3u) == 1u;
    bool d = (v & 4u) != 0u;
    uint s = 700u;
    if (c) {
        s = atomicAdd(o[250], 1u);
    }
    if (c != d) {
        if (s < 250u) {
            o[s] = gi + 1u;
        } else {
            o[256u + gi] = s;
        }
    }
}
