#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 200
// unordered: 2 256 456
// A group of one wave appends to its list in a loop whose lanes leave one by
// one; right after its store each lane reads the slot beside its own, which
// another lane holds. The console's wave stores every slot of the round
// before any lane reads, so a lane sees its neighbour's slot written when
// that slot was handed out by then, whichever lane holds it: the count of
// such reads, like the list's words as a multiset, does not depend on the
// order the add serves the lanes in.
void main() {
    uint base = gl_WorkGroupID.x * 256u;
    uint l = gl_LocalInvocationID.x;
    uint seen = 0u;
    for (uint k = 0u; k < 5u; ++k) {
        uint x = a[gl_WorkGroupID.x * 512u + ((l * 5u + k * 37u) & 255u)];
        if ((x & 3u) != 0u) {
            uint s = atomicAdd(o[base + 250u], 1u);
            if (s < 200u) {
                o[base + s] = l + 1u + 64u * k;
                seen += o[base + (s ^ 1u)] != 0u ? 1u : 0u;
            }
        }
        if ((x & 12u) == 0u) {
            break;
        }
    }
    atomicAdd(o[base + 251u], seen);
}
