#version 450
// The draw tests' colour: the interpolated position, so that a pixel tells
// which triangle covered it.
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 colour;

void main() {
    colour = vec4(uv * 0.5, 0.25, 1.0);
}
