#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// fails: 64 words wrong at -O0 and -O: a buffer's read is never kept as
// pending (shared_memory_access.cpp:348, "a later access meets no read of
// a buffer"), so a lane's store passes another lane's earlier read of the
// same word: the subgroup of lanes 8-15 reads what lanes 0-7 already
// overwrote. The same with the append-slot mend taken out (integ 5e462db5).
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
