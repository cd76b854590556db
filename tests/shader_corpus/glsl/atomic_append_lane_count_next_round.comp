#version 450
layout(local_size_x = 128) in;
layout(std430, binding = 0) readonly buffer In { uint a[]; };
layout(std430, binding = 1) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 1 0 250
// A lane's own add of a count cut from its round's word, made only where
// the round's test of that bit holds, its old value marked in the rounds
// after (the test there is another round's); beside it the wave's
// aggregated append on the same counter.
void main() {
    uint gi = gl_WorkGroupID.x * 128u + gl_LocalInvocationID.x;
    uint s = 1000u;
    for (uint k = 0u; k < 4u; ++k) {
        uint x = a[(gi * 5u + k * 131u) & 1023u];
        if ((x & 16u) != 0u && s < 250u) {
            o[s] += 1000u * (k + 1u);
        }
        if (k == 0u && (gi & 3u) == 0u) {
            uint slot = atomicAdd(o[250], 1u);
            if (slot < 250u) {
                o[slot] = gi + 1u;
            }
        }
        if ((x & 16u) != 0u && (x & 224u) == 0u) {
            s = atomicAdd(o[250], (x >> 4u) & 1u);
        }
    }
}
