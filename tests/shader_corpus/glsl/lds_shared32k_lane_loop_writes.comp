#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// All 32 KiB of shared memory: each lane clears its column, then writes 0 to
// 3 words of it (its own count) in a loop whose lanes leave one by one, the
// group's barrier before it and after; each lane sums its column. No lane
// touches another's words between barriers.
shared uint big[8192];
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint x = a[g * 512u + i];
    for (uint j = 0u; j < 64u; ++j) {
        big[j * 128u + i] = 0u;
    }
    barrier();
    uint n = x & 3u;
    for (uint k = 0u; k < n; ++k) {
        big[k * 128u + i] = (x >> 8) + k;
    }
    barrier();
    o[g * 256u + i] = big[i] + big[128u + i] * 3u + big[256u + i] * 5u;
}
