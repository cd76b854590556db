#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// fails: 110 words wrong at -O0 and -O: the buffer is only stored, never
// read, so it is no exchanged buffer (shared_memory_access.cpp:157 takes
// only bindings both stored and read) and no barrier orders a lane's store
// after another lane's store to the same word; the host runs the eight
// subgroups one after another, and each one's first stores land over the
// second stores of the subgroup before it. The same with the append-slot
// mend taken out (integ 5e462db5).
// A group of one wave stores each lane's word, then each lane stores a
// second word nine words on, over the first words of lanes 9 to 63, and
// the program never reads the buffer. The console's wave makes every first
// store before any second one, so the second words stand from word 9 on.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    o[g * 256u + i] = a[g * 512u + i];
    o[g * 256u + i + 9u] = a[g * 512u + 64u + i];
}
