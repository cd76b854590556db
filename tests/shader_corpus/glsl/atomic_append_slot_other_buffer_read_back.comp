#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
layout(std430, binding = 3) buffer Slots { uint q[]; };
// dispatch: 2 1
// unordered: 2 0 255
// unordered: 2 256 512
// unordered: 3 0 256
// An append under a per-lane if whose slot also goes to a second buffer;
// after a buffer memory barrier and a barrier each lane stores the slot its
// partner 5 lanes away wrote there.
void main() {
    uint gi = gl_WorkGroupID.x * 128u + gl_LocalInvocationID.x;
    uint v = a[gi];
    if ((v & 3u) == 0u) {
        uint s = atomicAdd(o[255], 1u);
        if (s < 255u) {
            o[s] = gi + 1u;
        }
        q[gi] = s + 1u;
    }
    memoryBarrierBuffer();
    barrier();
    o[256u + gi] = q[gi ^ 5u];
}
