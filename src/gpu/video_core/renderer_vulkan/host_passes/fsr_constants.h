// The push constants of the FSR 1 shaders, computed on the CPU: the EASU
// scaling constants for an input and an output size, the RCAS sharpness
// from an attenuation in stops, and the float to 16-bit float conversion
// they use (mantissa truncated, saturating at the largest finite value).
#pragma once

#include <array>

#include "gpu/shim/types.h"

namespace Vulkan::HostPasses {

/// The 80-byte push block `const_buffer` shared by both FSR shaders.
struct FsrConstants {
    std::array<u32, 4> const0{};
    std::array<u32, 4> const1{};
    std::array<u32, 4> const2{};
    std::array<u32, 4> const3{};
    std::array<u32, 4> sample{}; ///< x = 1: the shader squares the colour
};
static_assert(sizeof(FsrConstants) == 80);

/// EASU constants for the whole of an input_width x input_height image
/// scaled to output_width x output_height, as 32-bit float bits.
FsrConstants FsrEasuConstants(u32 input_width, u32 input_height, u32 output_width,
                              u32 output_height);

/// RCAS constants: s = 2^-attenuation; const0.x = the bits of s, const0.y =
/// s as a 16-bit float in both halves.
FsrConstants FsrRcasConstants(f32 attenuation);

/// The 16-bit float bits of `value`: the mantissa truncated; exponents below
/// -24 give 0; above 15 (with infinity and NaN) 0x7BFF; the sign adds 0x8000.
u16 FsrHalfBits(f32 value);

} // namespace Vulkan::HostPasses
