#version 450
layout(local_size_x = 48) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A group of one 48-lane wave stores a word per lane and reads back the
// word of the lane seven further on, with no barrier.
void main() {
    uint g = gl_WorkGroupID.x;
    uint l = gl_LocalInvocationID.x;
    o[g * 256u + l] = a[g * 512u + l];
    uint y = o[g * 256u + (l + 7u) % 48u];
    o[g * 256u + 128u + l] = y * 3u + l;
}
