#version 450
layout(location = 0) in vec4 position_uv;
layout(location = 1) in vec4 colour;
layout(location = 0) out vec2 uv;
layout(location = 1) out vec4 vertex_colour;
void main() {
    gl_Position = vec4(position_uv.xy, 0.0, 1.0);
    uv = position_uv.zw;
    vertex_colour = colour;
}
