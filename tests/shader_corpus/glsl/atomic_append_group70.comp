#version 450
layout(local_size_x = 70) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 250
// unordered: 2 256 396
// An append under a per-lane if in a group of 70 lanes: its last wave is
// short and not a whole number of the host's 8-lane subgroups. Each kept
// item takes the slot its lane got; each lane stores its slot.
void main() {
    uint gi = gl_WorkGroupID.x * 70u + gl_LocalInvocationID.x;
    uint v = a[gi];
    if ((v & 3u) != 1u) {
        uint s = atomicAdd(o[250], 1u);
        if (s < 250u) {
            o[s] = gi + 1u;
        }
        o[256u + gi] = s + 1u;
    }
}
