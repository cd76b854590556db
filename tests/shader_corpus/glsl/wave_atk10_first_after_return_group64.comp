#version 450
#extension GL_KHR_shader_subgroup_ballot : require
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A group of one wave: lanes whose input's low two bits are 0 return; the
// rest read the wave's first remaining lane's input (subgroupBroadcastFirst)
// and load p[that & 3].x with it (a scalar load after the early exit). On
// the console the first lane is the 64-lane wave's.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint base = g * 256u;
    uint x = a[g * 512u + i];
    if ((x & 3u) == 0u) {
        return;
    }
    uint f = subgroupBroadcastFirst(x);
    o[base + i] = f + p[f & 3u].x + i;
}
