// PNG bytes to 8-bit RGBA pixels (stb_image), refusing images larger than a
// limit on a side before their pixels are decoded.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "gpu/shim/types.h"

namespace ImGui::Core::TextureManager {

struct DecodedImage {
    std::vector<u8> pixels; ///< width × height × 4 bytes, empty on failure
    u32 width = 0;
    u32 height = 0;
    std::string error; ///< why nothing was decoded
};

DecodedImage DecodeRgba(std::span<const u8> png, u32 max_side);

} // namespace ImGui::Core::TextureManager
