#version 450
// Three buffers (two read), a texture and a sampler, numbered first.
layout(std430, binding = 0) readonly buffer A { uint a[]; };
layout(std430, binding = 1) readonly buffer B { uint b[]; };
layout(binding = 3) uniform texture2D tex;
layout(binding = 4) uniform sampler samp;
layout(location = 0) out vec4 color;
void main() {
    color = texture(sampler2D(tex, samp), vec2(0.5)) + vec4(float(a[0] + b[0]));
}
