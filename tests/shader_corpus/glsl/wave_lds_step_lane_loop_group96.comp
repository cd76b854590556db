#version 450
layout(local_size_x = 96) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// The step in a loop whose lanes leave one by one (0 to 3 rounds each) in
// a group of 96: its second wave holds 32 lanes. Each round adds the next
// lane's word round the wave's lanes, which that lane may overwrite in the
// same round. The console's wave runs a round's reads for all its lanes
// still in the loop before any of them writes.
shared uint u[96];
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint l = i & 63u;
    uint w = i & ~63u;
    uint wn = min(64u, 96u - w);
    u[i] = a[g * 512u + i] & 0xFFFFu;
    barrier();
    uint n = a[g * 512u + 256u + i] & 3u;
    for (uint k = 0u; k < n; ++k) {
        u[i] += u[w + (l + 1u) % wn];
    }
    barrier();
    o[g * 256u + i] = u[i];
}
