#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 64
// unordered: 2 256 320
// unordered: 2 72 136
// unordered: 2 328 392
shared uint sh[64];
// A group of one wave appends under a per-lane if, storing its lane + 1 at
// its slot, then reads other lanes' slots through indices the slot rule
// cannot follow: slot xor 1 through a select (for slots with bit 1), slot plus a word of the
// uniform buffer (3), and the slot of lane i ^ 1 passed through shared
// memory. The console's wave stores every slot before any lane reads.
void main() {
    uint g = gl_WorkGroupID.x;
    // Group 0 alone appends, at constant words (the slot rule follows
    // constant offsets only); group 1 leaves its words 0.
    if (g != 0u) {
        return;
    }
    uint i = gl_LocalInvocationID.x;
    uint base = 0u;
    uint x = a[g * 512u + i];
    bool takes = (x & 3u) != 2u;
    uint s = 0xFFFFu;
    if (takes) {
        s = atomicAdd(o[base + 250u], 1u);
        o[base + s] = i + 1u;
    }
    sh[i] = s;
    barrier();
    uint flags = 0u;
    uint partner = 5u;
    if (takes) {
        uint t = (s & 2u) != 0u ? s ^ 1u : s;
        flags = (o[base + t] != 0u ? 1u : 0u) + (o[base + s + p[0].x] != 0u ? 2u : 0u);
        uint q = sh[i ^ 1u];
        if (q != 0xFFFFu) {
            partner = o[base + q] == (i ^ 1u) + 1u ? 1u : 2u;
        }
    }
    o[base + 72u + i] = flags;
    o[base + 136u + i] = partner;
}
