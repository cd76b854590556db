#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 250
// An append under a per-lane if that also sets a flag; after the merge the
// slot's variable is read by lanes without the flag (their own value) and,
// under an or with another compare, by lanes that hold a slot, which store
// their item at it.
void main() {
    uint gi = gl_WorkGroupID.x * 128u + gl_LocalInvocationID.x;
    uint v = a[gi];
    uint s = 600u + (v & 15u);
    bool took = false;
    if ((v & 3u) == 2u) {
        s = atomicAdd(o[250], 1u);
        took = true;
    }
    if (!took) {
        o[256u + gi] = s;
    }
    if (!took || (v & 8u) != 0u) {
        if (s < 250u) {
            o[s] = gi + 1u;
        }
    }
}
