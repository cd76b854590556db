// The unsigned-integer Vulkan format whose texel is one element of a tiled
// image (8, 16, 32, 64, 96 or 128 bits): tiling tests and benchmarks make
// their images in it, so texels are moved bit for bit.
#pragma once

#include "gpu/shim/types.h"
#include "gpu/video_core/renderer_vulkan/vk_common.h"

namespace ks::test::gcn {

inline vk::Format UintFormatOfBits(u32 bits) {
    switch (bits) {
    case 8:
        return vk::Format::eR8Uint;
    case 16:
        return vk::Format::eR16Uint;
    case 32:
        return vk::Format::eR32Uint;
    case 64:
        return vk::Format::eR32G32Uint;
    case 96:
        return vk::Format::eR32G32B32Uint;
    default:
        return vk::Format::eR32G32B32A32Uint;
    }
}

} // namespace ks::test::gcn
