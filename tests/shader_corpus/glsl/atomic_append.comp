#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 255
// unordered: 2 256 512
// An append buffer under a per-lane if: each kept item takes the slot the
// counter's atomic add returns to its lane. The slots' order depends on the
// order the adds land in, so the items and the slots each lane got are
// compared as sets; the counter exactly.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint gi = g * 128u + i;
    uint v = a[gi];
    if ((v & 3u) == 0u) {
        uint slot = atomicAdd(o[255], 1u);
        if (slot < 255u) {
            o[slot] = gi + 1u;
        }
        o[256u + gi] = slot + 1u;
    }
}
