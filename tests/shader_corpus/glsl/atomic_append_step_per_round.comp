#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 1 1
// unordered: 2 0 248
// An append in a loop every lane runs alike whose step is the round's
// number plus one (uniform, changing per round).
void main() {
    uint gi = gl_LocalInvocationID.x;
    for (uint k = 0u; k < 3u; ++k) {
        uint x = a[(gi * 3u + k * 97u) & 511u];
        if ((x & 15u) == 2u) {
            uint s = atomicAdd(o[250], k + 1u);
            if (s + k < 248u) {
                o[s] = gi + 1u;
                o[s + k] += 100u;
            }
        }
    }
}
