#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
#extension GL_KHR_shader_subgroup_basic : require
// dispatch: 2 1
// unordered: 2 0 240
// Two appends to one counter under one per-lane if, the first of one word,
// the second of a step that differs between the group's waves (see
// atomic_append_subgroup_id_step).
void main() {
    uint gi = gl_WorkGroupID.x * 128u + gl_LocalInvocationID.x;
    uint step = gl_SubgroupID * gl_SubgroupSize / 64u + 1u;
    uint v = a[gi];
    if ((v & 7u) == 1u) {
        uint s1 = atomicAdd(o[250], 1u);
        uint s2 = atomicAdd(o[250], step);
        if (s1 < 240u) {
            o[s1] = gi + 1u;
        }
        if (s2 + step <= 240u) {
            o[s2] = gi + 1001u;
            o[s2 + step - 1u] += 500u;
        }
    }
}
