/*
 * Turns image sizes and a sharpness setting into raw float bits for the shaders' push block. Both
 * builders leave sample at zero for the caller to fill in, and the RCAS one gets its packed half
 * from FsrHalfBits. No state is kept between calls.
 */
#include "gpu/video_core/renderer_vulkan/host_passes/fsr_constants.h"

#include <bit>
#include <cmath>

namespace Vulkan::HostPasses {

namespace {

u32 Bits(f32 value) {
    return std::bit_cast<u32>(value);
}

} // namespace

FsrConstants FsrEasuConstants(u32 input_width, u32 input_height, u32 output_width,
                              u32 output_height) {
    // Sizes must be nonzero because they are divisors below. Going from 1280 to 2560 wide gives a
    // scale of 0.5 and an offset of -0.25.
    const f32 in_w = static_cast<f32>(input_width);
    const f32 in_h = static_cast<f32>(input_height);
    const f32 out_w = static_cast<f32>(output_width);
    const f32 out_h = static_cast<f32>(output_height);
    FsrConstants c;
    // Output pixel to input position, relative to the input texel centres.
    c.const0 = {Bits(in_w / out_w), Bits(in_h / out_h), Bits(0.5f * in_w / out_w - 0.5f),
                Bits(0.5f * in_h / out_h - 0.5f)};
    // Offsets of the four gathers around the texel f: b c, i j f e, k l h g, o n.
    c.const1 = {Bits(1.0f / in_w), Bits(1.0f / in_h), Bits(1.0f / in_w), Bits(-1.0f / in_h)};
    c.const2 = {Bits(-1.0f / in_w), Bits(2.0f / in_h), Bits(1.0f / in_w), Bits(2.0f / in_h)};
    c.const3 = {Bits(0.0f), Bits(4.0f / in_h), Bits(0.0f), Bits(0.0f)};
    return c;
}

FsrConstants FsrRcasConstants(f32 attenuation) {
    const f32 sharpness = std::exp2(-attenuation);
    const u32 half = FsrHalfBits(sharpness);
    FsrConstants c;
    c.const0 = {Bits(sharpness), half | (half << 16), 0, 0};
    return c;
}

u16 FsrHalfBits(f32 value) {
    const u32 bits = Bits(value);
    const u32 sign = (bits >> 16) & 0x8000u;
    const s32 exponent = static_cast<s32>((bits >> 23) & 0xFFu) - 127;
    const u32 mantissa = bits & 0x7FFFFFu;
    u32 half = 0;
    if (exponent < -24) {
        half = 0;
    } else if (exponent < -14) {
        // Subnormal half: the implicit leading one becomes a mantissa bit. At exponent -15 this is
        // 0x200 plus the mantissa shifted right by 14.
        half = (0x0400u >> (-exponent - 14)) + (mantissa >> (-exponent - 1));
    } else if (exponent <= 15) {
        // For 2^-0.25, about 0.8409, the exponent is -1, so 14 * 1024 + 698 gives 0x3ABA.
        half = static_cast<u32>(exponent + 15) * 1024u + (mantissa >> 13);
    } else {
        half = 0x7BFFu;
    }
    return static_cast<u16>(half | sign);
}

} // namespace Vulkan::HostPasses
