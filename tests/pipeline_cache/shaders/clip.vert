#version 450
// The rect list's three corners with a clip distance passed as attribute 0:
// x + 0.25, negative on the rectangle's left part.
layout(location = 0) out vec4 clip;
void main() {
    vec2 corners[3] = vec2[](vec2(-0.5, -0.5), vec2(0.5, -0.5), vec2(-0.5, 0.5));
    gl_Position = vec4(corners[gl_VertexIndex], 0.0, 1.0);
    clip = vec4(corners[gl_VertexIndex].x + 0.25, 0.0, 0.0, 0.0);
}
