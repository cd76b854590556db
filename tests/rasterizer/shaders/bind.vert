#version 450
// Two buffers after the fragment stage's five bindings.
layout(std430, binding = 5) readonly buffer Flat { uint flat_ud[]; };
layout(std430, binding = 6) readonly buffer Gds { uint gds[]; };
void main() {
    gl_Position = vec4(float(flat_ud[gl_VertexIndex] + gds[0]), 0.0, 0.0, 1.0);
}
