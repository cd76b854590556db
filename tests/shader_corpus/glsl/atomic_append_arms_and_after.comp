#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 250
// unordered: 2 256 456
// An append in each arm of a per-lane if/else, then one after the merge to
// the then arm's list under another per-lane if.
void main() {
    uint gi = gl_WorkGroupID.x * 128u + gl_LocalInvocationID.x;
    uint v = a[gi];
    if ((v & 3u) == 0u) {
        uint s = atomicAdd(o[250], 1u);
        if (s < 250u) {
            o[s] = gi + 1u;
        }
    } else {
        uint s = atomicAdd(o[500], 1u);
        if (s < 200u) {
            o[256u + s] = gi + 1001u;
        }
    }
    if ((v & 12u) == 0u) {
        uint s = atomicAdd(o[250], 1u);
        if (s < 250u) {
            o[s] = gi + 2001u;
        }
    }
}
