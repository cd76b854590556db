#version 450
layout(local_size_x = 64) in;
layout(std430, set = 0, binding = 0) buffer Data { uint values[]; };
layout(set = 0, binding = 1, rgba8) uniform writeonly image2D img;
void main() {
    uint i = gl_GlobalInvocationID.x;
    values[i] = i;
    imageStore(img, ivec2(i % 16, i / 16), vec4(1.0));
}
