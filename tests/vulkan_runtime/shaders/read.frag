#version 450
layout(std430, set = 0, binding = 0) readonly buffer Data { uint values[]; };
layout(set = 0, binding = 1) uniform texture2D tex;
layout(set = 0, binding = 2) uniform sampler smp;
layout(location = 0) out vec4 color;
void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    color = texelFetch(sampler2D(tex, smp), p, 0) * float(values[p.y * 16 + p.x] & 1u);
}
