#version 450
// The frame's colour conversion: an sRGB-shaped encode whose exponent and
// linear slope follow `gamma` (1.0 is standard sRGB), after decoding inputs
// that hold sRGB values in a linear format; HDR frames pass unchanged.
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;

layout(set = 0, binding = 0) uniform sampler2D texSampler;

layout(push_constant) uniform settings {
    float gamma;
    uint hdr;
    uint srgb_input;
} pp;

vec3 DecodeSrgb(vec3 x) {
    const vec3 linear_part = x / 12.92;
    // 0.0031308 * 12.92, the encoded value at the end of the linear segment.
    const float threshold = uintBitsToFloat(0x3D25AED5u);
    const vec3 curve_part = pow(max(x + 0.055, 0.0) / 1.055, vec3(2.4));
    return mix(curve_part, linear_part, lessThan(x, vec3(threshold)));
}

vec3 Encode(vec3 x, float g) {
    const vec3 linear_part = x * 12.92 / g;
    const vec3 curve_part = 1.055 * pow(x, vec3(1.0 / (3.4 - g))) - 0.055;
    return mix(curve_part, linear_part, lessThan(x, vec3(0.0031308)));
}

void main() {
    vec4 c = texture(texSampler, uv);
    if (pp.hdr != 0u) {
        color = c;
        return;
    }
    if (pp.srgb_input != 0u) {
        c.rgb = DecodeSrgb(c.rgb);
    }
    color = vec4(Encode(c.rgb, pp.gamma), c.a);
}
