#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p; };
layout(std430, binding = 1) readonly buffer InA { uint a[]; };
layout(std430, binding = 2) readonly buffer InB { uint b[]; };
layout(std430, binding = 3) buffer Out { uint o[]; };
// The buffer read is chosen by a uniform, per element and per round: the
// compiler may select between the two descriptors.
void main() {
    uint i = gl_GlobalInvocationID.x;
    uint acc = 0u;
    for (uint k = 0u; k < 4u; ++k) {
        uint j = (i + k * 16u) & 63u;
        acc += ((p.x >> k) & 1u) != 0u ? a[j] : b[j];
    }
    o[i] = acc;
}
