#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 250
// An append whose slot is used twice: as the place of the lane's item and
// as the value of a second atomic add (the sum of the slots handed out does
// not depend on their order).
void main() {
    uint gi = gl_WorkGroupID.x * 128u + gl_LocalInvocationID.x;
    uint v = a[gi];
    uint s = 0u;
    if ((v & 3u) != 0u) {
        s = atomicAdd(o[250], 1u);
        if (s < 250u) {
            o[s] = gi + 1u;
        }
        atomicAdd(o[251], s);
    }
    o[256u + gi] = s + ((v & 3u) != 0u ? 1000u : 0u) - s;
}
