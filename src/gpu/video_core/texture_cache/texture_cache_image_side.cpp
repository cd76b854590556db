#include "gpu/video_core/texture_cache/texture_cache_image_side.h"

#include <algorithm>
#include <bit>

#include "gpu/shim/log.h"
#include "gpu/video_core/buffer_cache/buffer.h"
#include "gpu/video_core/renderer_vulkan/vk_runtime.h"
#include "gpu/video_core/texture_cache/resident_copies.h"
#include "gpu/video_core/texture_cache/texture_cache.h"
#include "gpu/video_core/texture_cache/tile_manager.h"
#include "gpu/video_core/texture_cache/write_order.h"

namespace VideoCore {

TextureCacheImageSide::TextureCacheImageSide(TextureCache& cache_, Vulkan::Runtime& runtime_,
                                             TileManager& tile_manager_)
    : cache{cache_}, runtime{runtime_}, tile_manager{tile_manager_} {}

bool TextureCacheImageSide::HasImageInRange(u64 address, u64 size) const {
    // Surface metadata counts too: a texel buffer starting on it must reach
    // SynchronizeBufferFromImage rather than the stream.
    return cache.HasImageInRange(address, size) ||
           (cache.IsMeta(address) && cache.LiveMetaAt(address));
}

u32 TextureCacheImageSide::ImageSignature(const BucketSpan& span) const {
    return cache.ImageSignature(span.first, span.count, span.coarse);
}

bool TextureCacheImageSide::IsRangeClearOfImagesAndMeta(u64 address, u64 size) const {
    return cache.IsRangeClearOfImagesAndMeta(address, size);
}

void TextureCacheImageSide::BeforeGpuWrite(u64 address, u64 size) {
    cache.BeforeBufferWrite(address, size);
}

void TextureCacheImageSide::AfterGpuWrite(u64 address, u64 size) {
    cache.AfterBufferWrite(address, size);
}

u32 TextureCacheImageSide::CmaskFill(u32 samples) {
    if (!std::has_single_bit(samples) || samples > 8) {
        return 0;
    }
    constexpr u32 kByLog2[] = {0xFFFFFFFF, 0xDDDDDDDD, 0xEEEEEEEE, 0xFFFFFFFF};
    return kByLog2[std::countr_zero(samples)];
}

bool TextureCacheImageSide::SynchronizeBufferFromImage(Buffer& buffer, u64 address, u32 size) {
    if (address < buffer.CpuAddr() || size == 0) {
        return false;
    }
    const u64 offset = address - buffer.CpuAddr();
    if (offset > buffer.SizeBytes() || size > buffer.SizeBytes() - offset) {
        return false;
    }
    if (const auto meta = cache.LiveMetaAt(address)) {
        if (meta->type == TextureCache::MetaType::FMask) {
            LOG_WARNING(Render_Vulkan, "Unhandled metadata type {}", "FMask");
        } else if (offset % 4 != 0) {
            // A fill starts on a word; such a buffer keeps the guest bytes.
            LOG_WARNING(Render_Vulkan, "Metadata at {:#x} read at an unaligned buffer offset",
                        address);
            return false;
        } else {
            const u32 value = meta->type == TextureCache::MetaType::CMask
                                  ? CmaskFill(meta->samples)
                                  : kHtileFill;
            runtime.FillBuffer(&buffer, offset, size & ~3u, value);
            return true;
        }
    }
    const Common::SlotId id = cache.FindImageFromRange(address, size, true);
    if (!id) {
        return false;
    }
    Image& image = cache.GetImage(id);
    const ImageInfo& info = image.info;
    const u64 resident_start = info.guest_address + info.first_mip_offset;
    if (address != resident_start) {
        // Guest data can point a texel buffer anywhere; it then keeps the
        // guest bytes.
        LOG_WARNING(Render_Vulkan, "Texel buffer aliases image subresources {:x} : {:x}", address,
                    resident_start);
        return false;
    }
    if (image.backing == nullptr || info.stencil_only) {
        // A stencil-only target has no texels of its plane to tile: the
        // buffer keeps the guest bytes, as over any depth target's stencil.
        return false;
    }
    ResidentCopies copies;
    AppendResidentMipCopies(info, copies);
    size_t fitting = 0;
    u64 extent = 0;
    for (const vk::BufferImageCopy& copy : copies) {
        const u64 level_size = info.mip_layout[copy.imageSubresource.mipLevel].size;
        if (copy.bufferOffset + offset + level_size > buffer.SizeBytes()) {
            break;
        }
        extent = std::max<u64>(extent, copy.bufferOffset + level_size);
        ++fitting;
    }
    if (fitting == 0) {
        return false;
    }
    // Only the bytes the image holds newer than every other writer: what a
    // buffer store, a DMA or a game store wrote after its draw is in the
    // buffer already (or in memory, which the buffer took in).
    const WriteOrder::Pieces held =
        cache.Order().PiecesOf(image.uid, HeldPlane::Texels, ~u64{0}, address, address + extent);
    if (held.empty()) {
        return false;
    }
    const std::span<vk::BufferImageCopy> levels{copies.data(), fitting};
    if (held.size() == 1 && held[0].begin == address && held[0].end == address + extent) {
        return tile_manager.TileImage(image, levels, &buffer, offset);
    }
    return TileHeldPieces(image, levels, {held.data(), held.size()}, buffer, offset, extent);
}

bool TextureCacheImageSide::TileHeldPieces(Image& image, std::span<vk::BufferImageCopy> levels,
                                           std::span<const WriteOrder::Piece> held,
                                           Buffer& buffer, u64 offset, u64 extent) {
    // The levels are laid out in a scratch buffer that starts as the
    // buffer's bytes (the rows' padding keeps them); the held pieces alone
    // go over the buffer.
    const Vulkan::StagingBufferRef scratch =
        runtime.GetStagingBufferPool().Request(extent, MemoryType::DeviceLocal, 256);
    if (scratch.buffer == nullptr) {
        return false;
    }
    const vk::BufferCopy take_in{offset, scratch.offset, extent};
    runtime.CopyBuffer(&buffer, scratch.buffer, {&take_in, 1});
    if (!tile_manager.TileImage(image, levels, scratch.buffer, scratch.offset)) {
        return false;
    }
    const u64 address = buffer.CpuAddr() + offset;
    SmallVector<vk::BufferCopy, 8> pieces;
    for (const WriteOrder::Piece& piece : held) {
        pieces.push_back({scratch.offset + (piece.begin - address), offset + (piece.begin - address),
                          piece.end - piece.begin});
    }
    runtime.CopyBuffer(scratch.buffer, &buffer, {pieces.data(), pieces.size()});
    return true;
}

} // namespace VideoCore
