#version 450
#extension GL_EXT_samplerless_texture_functions : require
// Copies each sample of a multisample image.
layout(binding = 0) uniform texture2DMS in_tex;
layout(location = 0) out vec4 out_color;

void main() {
    out_color = texelFetch(in_tex, ivec2(gl_FragCoord.xy), gl_SampleID);
}
