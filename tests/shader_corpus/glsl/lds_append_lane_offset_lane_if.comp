#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 128
// unordered: 2 256 384
// A shared counter's atomic add under a per-lane if, its result added to a
// value that differs from lane to lane (the lane's id modulo 4): LLVM's
// atomic optimiser makes it one ds_add_rtn_u32 per wave and adds the lane's
// own value after the broadcast old value and the lane's place below it.
// The sums go through shared memory to the neighbour lane, which takes the
// value off again: the slots the adds handed out are compared as a set, the
// count exactly.
shared uint cnt;
shared uint sums[128];
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint gi = g * 128u + i;
    uint x = a[gi];
    if (i == 0u) {
        cnt = 0u;
    }
    barrier();
    uint r = 0xFFFFFFFFu;
    if ((x & 1u) != 0u) {
        r = (i & 3u) + atomicAdd(cnt, 1u);
    }
    sums[i] = r;
    barrier();
    uint n = i ^ 1u;
    uint s = sums[n];
    o[g * 256u + n] = s == 0xFFFFFFFFu ? s : s - (n & 3u);
    if (i == 0u) {
        o[g * 256u + 128u] = cnt;
    }
}
