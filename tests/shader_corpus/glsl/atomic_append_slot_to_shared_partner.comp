#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 255
// unordered: 2 256 512
// An append under a per-lane if whose slot also goes to shared memory;
// after a barrier each lane stores the slot its partner 33 lanes away (in
// another of the host's subgroups) wrote there.
shared uint sh[128];
void main() {
    uint i = gl_LocalInvocationID.x;
    uint gi = gl_WorkGroupID.x * 128u + i;
    uint v = a[gi];
    sh[i] = 0u;
    barrier();
    if ((v & 3u) == 0u) {
        uint s = atomicAdd(o[255], 1u);
        if (s < 255u) {
            o[s] = gi + 1u;
        }
        sh[i] = s + 1u;
    }
    barrier();
    o[256u + gi] = sh[i ^ 33u];
}
