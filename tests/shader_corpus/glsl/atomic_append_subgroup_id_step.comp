#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
#extension GL_KHR_shader_subgroup_basic : require
// dispatch: 2 1
// unordered: 2 0 200
// An append whose step is the same for the lanes of a wave and differs
// between the group's waves: the wave's first lane's place in the group
// over 64, plus one (one word for the first 64 lanes, two for the next),
// which any subgroup width gives alike.
void main() {
    uint gi = gl_WorkGroupID.x * 128u + gl_LocalInvocationID.x;
    uint step = gl_SubgroupID * gl_SubgroupSize / 64u + 1u;
    uint v = a[gi];
    if ((v & 3u) == 1u) {
        uint s = atomicAdd(o[250], step);
        if (s + step <= 200u) {
            o[s] = gi + 1u;
            o[s + step - 1u] += 500u;
        }
    }
}
