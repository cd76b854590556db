#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A switch on a per-lane value whose cases fall through into each other
// and store on the way, with a default that stores and a case that leaves
// the lane's word alone.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint v = a[g * 64u + i];
    uint r = 1u;
    switch (v % 7u) {
    case 0u:
        o[g * 256u + i] = v;
        r += 3u;
    case 1u:
        o[g * 256u + 64u + i] = v + 1u;
        r *= 5u;
        break;
    case 2u:
    case 3u:
        r = v >> 4;
        o[g * 256u + 128u + i] = r;
        break;
    case 4u:
        break;
    default:
        o[g * 256u + i] = 0xABCDu;
        r = i;
    }
    o[g * 256u + 192u + i] = r;
}
