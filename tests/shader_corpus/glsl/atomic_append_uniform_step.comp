#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 250
// An append under a per-lane if whose step is a uniform (p[0].x, 3): the
// wave's count and each lane's place are multiplied by it.
void main() {
    uint gi = gl_WorkGroupID.x * 128u + gl_LocalInvocationID.x;
    uint v = a[gi];
    if ((v & 3u) == 2u) {
        uint s = atomicAdd(o[250], p[0].x) / p[0].x;
        if (s < 250u) {
            o[s] = gi + 1u;
        }
    }
}
