#include "gpu/imgui/renderer/png_decode.h"

#include <climits>
#include <cstring>

#include <fmt/format.h>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb_image.h>

namespace ImGui::Core::TextureManager {

DecodedImage DecodeRgba(std::span<const u8> png, u32 max_side) {
    DecodedImage out;
    if (png.empty()) {
        out.error = "no data";
        return out;
    }
    if (png.size() > static_cast<std::size_t>(INT_MAX)) {
        out.error = fmt::format("{} bytes is too large", png.size());
        return out;
    }
    const int length = static_cast<int>(png.size());
    int width = 0;
    int height = 0;
    int channels = 0;
    if (stbi_info_from_memory(png.data(), length, &width, &height, &channels) == 0) {
        out.error = fmt::format("not a PNG image ({})", stbi_failure_reason());
        return out;
    }
    if (width <= 0 || height <= 0 || static_cast<u32>(width) > max_side ||
        static_cast<u32>(height) > max_side) {
        out.error = fmt::format("{}x{} is larger than {} on a side", width, height, max_side);
        return out;
    }
    stbi_uc* pixels = stbi_load_from_memory(png.data(), length, &width, &height, &channels, 4);
    if (pixels == nullptr) {
        out.error = fmt::format("does not decode ({})", stbi_failure_reason());
        return out;
    }
    const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    out.pixels.assign(pixels, pixels + size);
    stbi_image_free(pixels);
    out.width = static_cast<u32>(width);
    out.height = static_cast<u32>(height);
    return out;
}

} // namespace ImGui::Core::TextureManager
