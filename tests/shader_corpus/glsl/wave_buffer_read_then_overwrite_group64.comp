#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A group of one wave stores each lane's word, reads the word of the lane
// eight places away (the distance comes from the uniform buffer, 3 + 5, so
// the compiler keeps every access) and overwrites its own word with it.
// The console's wave reads every word before any lane overwrites one, so
// each lane sees its partner's first word.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint base = g * 256u;
    o[base + i] = a[g * 512u + i];
    uint v = o[base + (i ^ (p[0].x + 5u))];
    o[base + i] = v * 3u + i;
}
