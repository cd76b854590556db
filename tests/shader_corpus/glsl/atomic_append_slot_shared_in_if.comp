#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 255
// An append under a per-lane if whose slot also goes to shared memory, read
// back in the same if by the lane's neighbour (lane ^ 1, in the same host
// subgroup and wave, so the wave's order and the host's agree): each lane
// stores whether its neighbour had written a slot there before its read.
shared uint sh[128];
void main() {
    uint i = gl_LocalInvocationID.x;
    uint gi = gl_WorkGroupID.x * 128u + i;
    uint v = a[gi];
    sh[i] = 0u;
    barrier();
    if ((v & 3u) != 2u) {
        uint s = atomicAdd(o[255], 1u);
        if (s < 255u) {
            o[s] = gi + 1u;
        }
        sh[i] = s + 1u;
        uint w = sh[i ^ 1u];
        o[256u + gi] = w != 0u && w <= 256u ? 1u : 2u;
    }
}
