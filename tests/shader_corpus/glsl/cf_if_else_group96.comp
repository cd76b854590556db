#version 450
layout(local_size_x = 96) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// An if/else with an else-if in a group whose second wave is short (96
// lanes), each arm storing.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint v = a[g * 96u + i];
    if ((v & 3u) == 0u) {
        o[g * 256u + i] = v * 5u;
    } else if ((v & 3u) == 1u) {
        o[g * 256u + 96u + i] = v ^ 0x55u;
    } else {
        o[g * 256u + i] = v + p[0].x;
    }
}
