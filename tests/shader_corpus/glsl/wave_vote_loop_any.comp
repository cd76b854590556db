#version 450
#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_ballot : require
#extension GL_KHR_shader_subgroup_vote : require
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A loop the wave runs while some lane still has rounds left: every lane
// counts the wave's largest round count; the decrement stays per lane.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint gi = g * 128u + i;
    int x = int(a[gi] & 7u);
    uint n = 0u;
    while (subgroupAny(x > 0)) {
        x -= 1;
        n += 1u;
    }
    o[g * 256u + i] = n * 100u + uint(x + 8);
}
