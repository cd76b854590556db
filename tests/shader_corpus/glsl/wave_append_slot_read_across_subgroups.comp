#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
layout(std430, binding = 3) buffer Slots { uint q[]; };
// dispatch: 2 1
// unordered: 2 0 255
// An append under a per-lane if whose slot also goes to a second buffer,
// which a later per-lane if reads at the place 9 lanes away (in the same
// wave, in another of the host's 8-lane subgroups) with no barrier between.
// The console's wave stores every slot before any lane of it reads: each
// lane stores whether that lane took a slot.
void main() {
    uint gi = gl_WorkGroupID.x * 128u + gl_LocalInvocationID.x;
    uint v = a[gi];
    if ((v & 3u) != 2u) {
        uint s = atomicAdd(o[255], 1u);
        if (s < 255u) {
            o[s] = gi + 1u;
        }
        q[gi] = s + 1u;
    }
    if ((v & 4u) != 0u) {
        uint w = q[gi ^ 9u];
        o[256u + gi] = w != 0u && w <= 256u ? 1u : 2u;
    }
}
