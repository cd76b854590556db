#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
shared uint s[64];
// One wave passes values around through shared memory, the barrier at the
// top of each round.
void main() {
    uint i = gl_LocalInvocationIndex;
    uint v = a[i];
    for (uint r = 0u; r < p[1].x; ++r) {
        barrier();
        s[i] = v;
        barrier();
        v = v * 3u + s[(i + 1u + r * 5u) & 63u];
    }
    o[i] = v;
}
