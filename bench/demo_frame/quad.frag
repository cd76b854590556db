#version 450
layout(binding = 0) uniform sampler2D tex;
layout(location = 0) in vec2 uv;
layout(location = 1) in vec4 vertex_colour;
layout(location = 0) out vec4 target;
void main() {
    target = texture(tex, uv) * vertex_colour;
}
