#version 450
// Writes the four samples of every pixel of a multisample texture, as
// vec4s, pixel after pixel (one invocation per pixel).
#extension GL_EXT_samplerless_texture_functions : require
layout(local_size_x = 1) in;
layout(set = 0, binding = 0) uniform texture2DMS tex;
layout(std430, set = 0, binding = 1) buffer Samples {
    vec4 values[];
};
void main() {
    const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    const uint pixel = gl_GlobalInvocationID.y * gl_NumWorkGroups.x + gl_GlobalInvocationID.x;
    for (int s = 0; s < 4; ++s) {
        values[pixel * 4 + s] = texelFetch(tex, p, s);
    }
}
