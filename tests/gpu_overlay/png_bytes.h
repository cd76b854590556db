// PNG files made in memory for the overlay's decoder tests. It includes
// stb_image_write itself: the one file of a program that defines
// STB_IMAGE_WRITE_IMPLEMENTATION does so before including this.
#pragma once

#include <cstddef>
#include <vector>

#include <stb_image_write.h>

#include "gpu/shim/types.h"

namespace ks::test {

/// An RGBA PNG of `width` x `height` pixels whose every byte is `value`.
inline std::vector<u8> MakePng(int width, int height, u8 value = 0x80) {
    std::vector<u8> pixels(static_cast<std::size_t>(width) * height * 4, value);
    std::vector<u8> png;
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            auto* out = static_cast<std::vector<u8>*>(context);
            out->insert(out->end(), static_cast<u8*>(data), static_cast<u8*>(data) + size);
        },
        &png, width, height, 4, pixels.data(), width * 4);
    return png;
}

} // namespace ks::test
