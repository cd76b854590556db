#version 450
#extension GL_AMD_shader_ballot : require
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// native: none -- the host driver has no VK_AMD_shader_ballot
// ds_swizzle_b32's and/or/xor form reaching lane 15 of each 32 under a
// per-lane if (the same condition for each aligned 32 lanes): no exchange
// between barriers can answer for the lanes that run, and 8-lane host
// subgroups hold no lane 8 or more away.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint gi = g * 128u + i;
    uint v = a[gi];
    uint res = 7u;
    if ((a[gi & ~31u] & 256u) != 0u) {
        res = swizzleInvocationsMaskedAMD(v, uvec3(0x00u, 0x0Fu, 0x00u));
    }
    o[g * 256u + i] = res;
}
