#version 450
// Four colour targets: unsigned normalised, float, unsigned integer, float.
layout(location = 0) out vec4 color0;
layout(location = 1) out vec4 color1;
layout(location = 2) out uvec4 color2;
layout(location = 3) out vec4 color3;
void main() {
    color0 = vec4(1.0, 0.0, 0.0, 1.0);
    color1 = vec4(0.0, 1.0, 0.0, 1.0);
    color2 = uvec4(7u);
    color3 = vec4(0.0, 0.0, 1.0, 1.0);
}
