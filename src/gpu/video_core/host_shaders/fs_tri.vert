#version 450
// One triangle that covers the viewport; uv runs 0..1 across it.
layout(location = 0) out vec2 uv;

void main() {
    const vec2 pos = vec2(float((gl_VertexIndex & 1) * 4), float((gl_VertexIndex & 2) * 2));
    gl_Position = vec4(pos - vec2(1.0), 0.0, 1.0);
    uv = pos / 2.0;
}
