#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// An if/else whose else arm stores and returns early; the then arm and the
// code after the if run only for the lanes that stay.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint v = a[g * 64u + i];
    uint r = v;
    if ((v & 3u) != 0u) {
        r = v * 9u;
        o[g * 256u + 128u + i] = r;
    } else {
        o[g * 256u + 64u + i] = v + 1u;
        if ((v & 8u) != 0u) {
            return;
        }
        r = 3u;
    }
    o[g * 256u + i] = r + i;
}
