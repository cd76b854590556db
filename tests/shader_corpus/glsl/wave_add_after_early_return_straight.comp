#version 450
#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_arithmetic : require
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A per-lane early return, then a sum and an inclusive scan over the lanes
// of the wave that stayed.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint v = a[g * 128u + i];
    if ((v & 7u) == 0u) {
        return;
    }
    uint x = (v >> 3) & 255u;
    o[g * 256u + i] = subgroupAdd(x) + 65536u * subgroupInclusiveAdd(x);
}
