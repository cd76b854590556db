#version 450
#extension GL_EXT_shader_explicit_arithmetic_types_int8 : require
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// native: none
// A step in a loop whose lanes leave one by one (0 to 3 rounds each) on a
// shared array of 8-bit elements: each round adds the next lane's element in
// its wave, which that lane may overwrite in the same round. The console's
// wave runs a round's reads for all its lanes still in the loop before any
// of them writes. (The host runs no 8-bit shared memory of its own.)
shared uint8_t h[128];
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint l = i & 63u;
    uint w = i & ~63u;
    h[i] = uint8_t(a[g * 512u + i] & 0xFFFFu);
    barrier();
    uint n = a[g * 512u + 256u + i] & 3u;
    for (uint k = 0u; k < n; ++k) {
        h[i] += h[w + ((l + 1u) & 63u)];
    }
    o[g * 256u + i] = uint(h[i]);
}
