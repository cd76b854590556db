#version 450
layout(local_size_x = 128) in;
layout(std430, binding = 0) readonly buffer In { uint a[]; };
layout(std430, binding = 1) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 1 0 250
// Appends in a loop lanes leave one by one and in the block after it, on
// one counter, each slot used at once.
void main() {
    uint gi = gl_WorkGroupID.x * 128u + gl_LocalInvocationID.x;
    uint k = 0u;
    for (; k < 4u; ++k) {
        uint x = a[(gi * 3u + k * 61u) & 1023u];
        if ((x & 7u) == 0u) {
            uint s = atomicAdd(o[250], 1u);
            if (s < 250u) {
                o[s] = gi * 16u + k + 1u;
            }
        }
        if ((x & 112u) == 16u) {
            break;
        }
    }
    uint y = a[(gi + 500u) & 1023u];
    if ((y & 7u) == 1u) {
        uint s = atomicAdd(o[250], 1u);
        if (s < 250u) {
            o[s] = gi * 16u + 8u + k;
        }
    }
}
