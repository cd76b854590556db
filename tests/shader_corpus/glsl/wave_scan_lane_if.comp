#version 450
#extension GL_KHR_shader_subgroup_arithmetic : require
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A scan and a minimum of the wave under a per-lane if: RADV turns every
// lane of the wave on (s_or_saveexec_b64 with -1) to read the identities
// it gave the lanes the if leaves out.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint v = a[g * 128u + i];
    uint res = 7u;
    if ((v & 256u) != 0u) {
        res = subgroupInclusiveAdd(v & 255u) + 65536u * subgroupMin(v & 255u);
    }
    o[g * 256u + i] = res;
}
