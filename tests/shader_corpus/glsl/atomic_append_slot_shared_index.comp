#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 255
// unordered: 2 256 512
// An append under a per-lane if whose slot is also the index of a shared
// word the lane writes its item to; after a barrier every lane stores the
// shared word at its own index (the items, 0 elsewhere).
shared uint sh[128];
void main() {
    uint i = gl_LocalInvocationID.x;
    uint gi = gl_WorkGroupID.x * 128u + i;
    uint v = a[gi];
    sh[i] = 0u;
    barrier();
    if ((v & 7u) == 0u) {
        uint s = atomicAdd(o[255], 1u);
        if (s < 255u) {
            o[s] = gi + 1u;
        }
        sh[s & 127u] = gi + 1u;
    }
    barrier();
    o[256u + gi] = sh[i];
}
