#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A group of one wave runs a loop its lanes leave one by one (input & 7
// rounds): each lane still in it reads the next lane's word (round the
// wave), then stores its running sum plus the round at its own. The
// console's wave makes every read of a round before any store of it, and
// a lane that left stores no more.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint base = g * 256u;
    uint n = a[g * 512u + i] & 7u;
    uint acc = 0u;
    for (uint r = 0u; r < n; ++r) {
        acc = acc * 5u + o[base + ((i + 1u) & 63u)];
        o[base + i] = acc + r + 1u;
    }
    o[base + 128u + i] = acc;
}
