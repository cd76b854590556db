#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
#extension GL_KHR_shader_subgroup_ballot : require
// dispatch: 1 1
// unordered: 2 0 200
// An append whose step is the same for the lanes of a 64-lane wave and
// differs between the group's two waves (one word, then two): the value
// broadcast from the wave's first lane.
void main() {
    uint gi = gl_LocalInvocationID.x;
    uint step = subgroupBroadcastFirst(gi >> 6u) + 1u;
    uint v = a[gi];
    if ((v & 3u) == 1u) {
        uint s = atomicAdd(o[250], step);
        if (s + step <= 200u) {
            o[s] = gi + 1u;
            o[s + step - 1u] += 500u;
        }
    }
}
