#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 64
// unordered: 2 64 128
// unordered: 2 256 320
// unordered: 2 320 384
// A list per wave with no barrier: the wave's first lane clears its count,
// every lane fills its slot of the list with a mark, then the lanes whose
// word has bit 0 set (a per-lane if) take a slot with an atomic add whose
// old value they use and write their word's high half there; every lane
// reads back its slot and the count. The console's wave runs each step for
// all its lanes before the next; which lane gets which slot is the order
// the atomic serves them in, so the slots compare as a multiset.
shared uint count[2];
shared uint list[128];
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint l = i & 63u;
    uint w = i & ~63u;
    uint x = a[g * 512u + i];
    if (l == 0u) {
        count[i >> 6] = 0u;
    }
    list[i] = 0xFFFFu;
    if ((x & 1u) != 0u) {
        uint slot = atomicAdd(count[i >> 6], 1u);
        list[w + slot] = x >> 16;
    }
    o[g * 256u + i] = list[i];
    o[g * 256u + 128u + i] = count[i >> 6];
}
