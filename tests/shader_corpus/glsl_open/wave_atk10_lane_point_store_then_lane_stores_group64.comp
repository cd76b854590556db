#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A group of one wave: lane 60 alone stores over word 5 under a per-lane
// if, then each lane stores its input at its own word; nothing reads the
// buffer. The console's wave makes lane 60's store first, so word 5 ends
// as lane 5's input.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint base = g * 256u;
    uint x = a[g * 512u + i];
    if (i == 60u) {
        o[base + 5u] = 1000u + x;
    }
    o[base + i] = x;
}
