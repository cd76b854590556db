#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 250
// Two appends to one list from its two ends, each with its own counter in
// the list's buffer, under two per-lane ifs one after the other. RADV
// makes them the two arms of one if/else (v & 3 > 0 holds the second), each
// arm ending the program.
// fails: refused at -O0 and -O, naming the first arm's list store
// (BUFFER_STORE_DWORD): a correct shader (each list slot is stored once);
// see expectations.txt.
void main() {
    uint gi = gl_WorkGroupID.x * 128u + gl_LocalInvocationID.x;
    uint v = a[gi];
    if ((v & 3u) == 0u) {
        uint s = atomicAdd(o[250], 1u);
        o[s] = gi + 1u;
    }
    if ((v & 3u) == 1u) {
        uint t = atomicAdd(o[251], 1u);
        o[249u - t] = gi + 1001u;
    }
}
