#version 450
#extension GL_EXT_samplerless_texture_functions : require
// Each sample's depth is one component of the colour texel: sample i takes
// component i.
layout(binding = 0) uniform texture2D color;
layout(location = 0) in vec2 uv;

void main() {
    const ivec2 size = textureSize(color, 0);
    const vec4 texel = texelFetch(color, ivec2(uv * vec2(size)), 0);
    gl_FragDepth = texel[gl_SampleID];
}
