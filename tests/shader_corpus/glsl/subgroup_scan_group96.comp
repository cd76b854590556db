#version 450
#extension GL_KHR_shader_subgroup_arithmetic : require
layout(local_size_x = 96) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// Subgroup scans and minima in a group of 96, whose second wave has 32
// lanes: RADV turns every lane of the wave on (s_or_saveexec_b64 with -1),
// the 32 the group does not hold too.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint v = a[g * 96u + i] & 255u;
    o[g * 256u + i] = subgroupInclusiveAdd(v) + 65536u * subgroupMin(v);
}
