#version 450
#extension GL_KHR_shader_subgroup_basic : require
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// The wave's index and the group's wave count read under a per-lane if;
// the lanes the if leaves out write 7.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint v = a[g * 128u + i];
    uint res = 7u;
    if ((v & 256u) != 0u) {
        res = gl_SubgroupID * 1000u + gl_NumSubgroups + (v & 0xF0u);
    }
    o[g * 256u + i] = res;
}
