#version 450
#extension GL_AMD_shader_ballot : require
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// native: none -- the host driver has no VK_AMD_shader_ballot
// ds_swizzle_b32's and/or/xor form reaching 8 and more lanes away in a loop
// of p[3].z (4) rounds, the same for the whole wave: lane (l & 16) | 7 and
// lane (l & 7) | 16 of each 32.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint gi = g * 128u + i;
    uint h = 0u;
    for (uint r = 0u; r < p[3].z; ++r) {
        uint v = a[(gi + 256u * r) & 1023u];
        h = h * 33u + (swizzleInvocationsMaskedAMD(v, uvec3(0x10u, 0x07u, 0x00u)) ^
                       (swizzleInvocationsMaskedAMD(v, uvec3(0x07u, 0x10u, 0x00u)) * 3u));
    }
    o[g * 256u + i] = h;
}
