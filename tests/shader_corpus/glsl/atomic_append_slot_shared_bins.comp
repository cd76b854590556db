#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 250
// unordered: 2 250 500
// An append to each group's own list under a per-lane if; the slot also
// picks a shared bin the lane adds the slot to with a shared atomic. The
// group's slots are 0 to n-1 in any order, so the bins' sums are exact.
shared uint bins[4];
void main() {
    uint i = gl_LocalInvocationID.x;
    uint g = gl_WorkGroupID.x;
    uint gi = g * 128u + i;
    uint v = a[gi];
    if (i < 4u) {
        bins[i] = 0u;
    }
    barrier();
    if ((v & 3u) == 1u) {
        uint s = atomicAdd(o[500u + g], 1u);
        o[g * 250u + s] = gi + 1u;
        atomicAdd(bins[s & 3u], s + 1u);
    }
    barrier();
    if (i < 4u) {
        o[504u + g * 4u + i] = bins[i];
    }
}
