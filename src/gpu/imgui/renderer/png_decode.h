// PNG bytes to 8-bit RGBA pixels (stb_image), refusing input larger than a
// limit and images larger than a limit on a side before their pixels are
// decoded. stb_image's own allocations are bounded by what the declared
// image and the input can need (png_decode_budget.h), so a file that lies
// about its chunks or inflates past its image fails instead of taking memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/shim/types.h"

namespace ImGui::Core::TextureManager {

/// Images larger than this on a side are refused before the upload.
inline constexpr u32 kMaxImageSide = 4096;
/// Largest PNG input decoded unless a caller asks for less.
inline constexpr std::size_t kMaxPngBytes = 64u << 20;

/// What one request may decode (the device's limit applies on top), and the
/// words its log line starts with when it is refused (a literal).
struct ImageLimits {
    u32 max_side = kMaxImageSide;
    std::size_t max_bytes = kMaxPngBytes; ///< PNG file or bytes
    std::string_view label = "PNG image dropped";
};

/// A trophy's own icon comes from the game's dump: at most 1024 pixels on a
/// side and 2 MiB of PNG (the game's are 240x240). A larger or broken one is
/// dropped with one line and the pop-up shows the grade icon instead.
inline constexpr ImageLimits kTrophyIconLimits{1024, 2u << 20,
                                               "Trophy icon not shown, the grade icon stands in"};

struct DecodedImage {
    std::vector<u8> pixels; ///< width × height × 4 bytes, empty on failure
    u32 width = 0;
    u32 height = 0;
    std::string error; ///< why nothing was decoded
};

DecodedImage DecodeRgba(std::span<const u8> png, u32 max_side,
                        std::size_t max_bytes = kMaxPngBytes);

/// The most stb_image may hold at once while decoding `png_bytes` of input
/// into a `width` × `height` image.
std::size_t DecodeBudget(std::size_t png_bytes, u32 width, u32 height);

} // namespace ImGui::Core::TextureManager
