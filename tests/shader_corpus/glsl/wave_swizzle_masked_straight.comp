#version 450
#extension GL_AMD_shader_ballot : require
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// native: none -- the host driver has no VK_AMD_shader_ballot
// ds_swizzle_b32 in its and/or/xor form (swizzleInvocationsMaskedAMD: lane
// l of each 32 reads ((l & and) | or) ^ xor) and in its quad form, in
// straight code: lane (l & 16) | 7, lane 15 of each 32, xor 24, lane
// ((l & 24) | 3) ^ 4, lane (l & 7) | 16, and each quad reversed.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint gi = g * 128u + i;
    uint v = a[gi];
    o[g * 256u + i] = swizzleInvocationsMaskedAMD(v, uvec3(0x10u, 0x07u, 0x00u)) +
                      swizzleInvocationsMaskedAMD(v, uvec3(0x00u, 0x0Fu, 0x00u)) * 3u +
                      swizzleInvocationsMaskedAMD(v, uvec3(0x1Fu, 0x00u, 0x18u)) * 5u;
    o[g * 256u + 128u + i] = swizzleInvocationsMaskedAMD(v, uvec3(0x18u, 0x03u, 0x04u)) +
                             swizzleInvocationsMaskedAMD(v, uvec3(0x07u, 0x10u, 0x00u)) * 3u +
                             swizzleInvocationsAMD(v, uvec4(3u, 2u, 1u, 0u)) * 5u;
}
