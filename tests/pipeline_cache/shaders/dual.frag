#version 450
// Two sources for target 0, for blending with the second one.
layout(location = 0, index = 0) out vec4 color;
layout(location = 0, index = 1) out vec4 weight;
void main() {
    color = vec4(1.0, 0.0, 0.0, 1.0);
    weight = vec4(0.5);
}
