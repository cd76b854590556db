#version 450
layout(local_size_x = 12, local_size_y = 12) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// The local index of a 12x12x1 group (144 invocations): RADV builds it from
// the wave's index in its group (the TG_SIZE register) and the lane's place
// in its wave. Each invocation writes at its index a word of another
// invocation's input and whether the index agrees with its x, y and z.
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationIndex;
    uvec3 l = gl_LocalInvocationID;
    uint expected = (l.z * 12u + l.y) * 12u + l.x;
    uint mark = i == expected ? 0u : 0x80000000u;
    o[g * 256u + i] = mark | (i << 16) | (a[g * 144u + (i * 7u + 3u) % 144u] & 0xFFFFu);
}
