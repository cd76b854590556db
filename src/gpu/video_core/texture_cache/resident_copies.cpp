/*
 * Walks an image's mip layout from its first resident level and appends one Vulkan copy record per
 * level, covering all layers.
 */
#include "gpu/video_core/texture_cache/resident_copies.h"

#include <algorithm>

namespace VideoCore {

u64 AppendResidentMipCopies(const ImageInfo& info, ResidentCopies& copies) {
    // A stencil-only target's texels are its stencil, one byte each.
    const vk::ImageAspectFlags aspect =
        info.stencil_only ? vk::ImageAspectFlagBits::eStencil
        : info.is_depth   ? vk::ImageAspectFlagBits::eDepth
                          : vk::ImageAspectFlagBits::eColor;
    u64 total = 0;
    // The second bound keeps the index into mip_layout below kMaxMipLevels whatever mip_count
    // says.
    for (u32 level = info.first_mip; level < info.mip_count && level < kMaxMipLevels; ++level) {
        const MipInfo& mip = info.mip_layout[level];
        const u32 width = std::max(info.width >> level, 1u);
        const u32 height = std::max(info.height >> level, 1u);
        // Vulkan needs a nonzero row length or image height to be no smaller than the copied
        // extent, so the extent is cut to them: width 100 with pitch 96 copies 96 texels. Zero
        // means tightly packed rows and leaves the extent alone.
        copies.push_back(vk::BufferImageCopy{
            .bufferOffset = mip.offset - info.first_mip_offset,
            .bufferRowLength = mip.pitch,
            .bufferImageHeight = mip.height,
            .imageSubresource{
                .aspectMask = aspect,
                .mipLevel = level,
                .baseArrayLayer = 0,
                .layerCount = info.layer_count,
            },
            .imageOffset{0, 0, 0},
            .imageExtent{mip.pitch != 0 ? std::min<u32>(width, mip.pitch) : width,
                         mip.height != 0 ? std::min<u32>(height, mip.height) : height,
                         std::max(info.depth >> level, 1u)},
        });
        total += mip.size;
    }
    return total;
}

} // namespace VideoCore
