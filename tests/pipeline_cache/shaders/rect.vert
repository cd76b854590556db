#version 450
// Three corners of a rect list: the rectangle from (-0.5, -0.5) to (0.5, 0.5).
void main() {
    vec2 corners[3] = vec2[](vec2(-0.5, -0.5), vec2(0.5, -0.5), vec2(-0.5, 0.5));
    gl_Position = vec4(corners[gl_VertexIndex], 0.0, 1.0);
}
