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
    // Every byte of the range takes the copy of whoever wrote it last: the
    // images holding pieces of it lay their levels out and give those
    // pieces, wherever in the image the range starts; memory's bytes (in
    // the buffer already) stay under the rest.
    const u64 end = address + size;
    const WriteOrder::Pieces held = cache.Order().PiecesIn(address, end);
    SmallVector<WriteOrder::Holder, 4> holders;
    for (const WriteOrder::Piece& piece : held) {
        if (std::find(holders.begin(), holders.end(), piece.holder) == holders.end()) {
            holders.push_back(piece.holder);
        }
    }
    bool copied = false;
    for (const WriteOrder::Holder& holder : holders) {
        const Common::SlotId id{holder.slot};
        if (holder.plane != HeldPlane::Texels || !cache.IsImageLive(id) ||
            cache.GetImage(id).uid != holder.uid) {
            // A stencil plane's bytes are not tiled from texels: the buffer
            // keeps the guest bytes there.
            continue;
        }
        SmallVector<WriteOrder::Piece, 8> pieces;
        for (const WriteOrder::Piece& piece : held) {
            if (piece.holder == holder) {
                pieces.push_back(piece);
            }
        }
        copied |= TileHolderInto(cache.GetImage(id), {pieces.data(), pieces.size()}, buffer);
    }
    return copied;
}

bool TextureCacheImageSide::TileHolderInto(Image& image, std::span<const WriteOrder::Piece> held,
                                           Buffer& buffer) {
    const ImageInfo& info = image.info;
    if (image.backing == nullptr || info.stencil_only) {
        // A stencil-only target has no texels of its plane to tile: the
        // buffer keeps the guest bytes, as over any depth target's stencil.
        return false;
    }
    ResidentCopies copies;
    AppendResidentMipCopies(info, copies);
    u64 extent = 0;
    for (const vk::BufferImageCopy& copy : copies) {
        extent = std::max<u64>(extent, copy.bufferOffset +
                                           info.mip_layout[copy.imageSubresource.mipLevel].size);
    }
    const u64 start = ResidentStart(info);
    const u64 buffer_begin = buffer.CpuAddr();
    const u64 buffer_end = buffer_begin + buffer.SizeBytes();
    if (extent == 0 || start < buffer_begin || start + extent > buffer_end) {
        return TileHeldPieces(image, {copies.data(), copies.size()}, held, buffer, start, extent);
    }
    // The image lies in the buffer: when it holds every byte of it newest,
    // its levels go straight there.
    const WriteOrder::Pieces whole =
        cache.Order().PiecesOf(image.uid, HeldPlane::Texels, ~u64{0}, start, start + extent);
    if (whole.size() == 1 && whole[0].begin == start && whole[0].end == start + extent) {
        return tile_manager.TileImage(image, {copies.data(), copies.size()}, &buffer,
                                      start - buffer_begin);
    }
    return TileHeldPieces(image, {copies.data(), copies.size()}, held, buffer, start, extent);
}

bool TextureCacheImageSide::TileHeldPieces(Image& image, std::span<vk::BufferImageCopy> levels,
                                           std::span<const WriteOrder::Piece> held,
                                           Buffer& buffer, u64 start, u64 extent) {
    // The levels are laid out in a scratch buffer that starts as the
    // buffer's bytes where the image lies in it (the rows' padding keeps
    // them); the held pieces alone go over the buffer.
    if (extent == 0) {
        return false;
    }
    const Vulkan::StagingBufferRef scratch =
        runtime.GetStagingBufferPool().Request(extent, MemoryType::DeviceLocal, 256);
    if (scratch.buffer == nullptr) {
        return false;
    }
    const u64 buffer_begin = buffer.CpuAddr();
    const u64 buffer_end = buffer_begin + buffer.SizeBytes();
    const u64 take_begin = std::max(start, buffer_begin);
    const u64 take_end = std::min(start + extent, buffer_end);
    if (take_begin < take_end) {
        const vk::BufferCopy take_in{take_begin - buffer_begin,
                                     scratch.offset + (take_begin - start),
                                     take_end - take_begin};
        runtime.CopyBuffer(&buffer, scratch.buffer, {&take_in, 1});
    }
    if (!tile_manager.TileImage(image, levels, scratch.buffer, scratch.offset)) {
        return false;
    }
    SmallVector<vk::BufferCopy, 8> pieces;
    for (const WriteOrder::Piece& piece : held) {
        const u64 begin = std::max({piece.begin, start, buffer_begin});
        const u64 end = std::min({piece.end, start + extent, buffer_end});
        if (begin < end) {
            pieces.push_back({scratch.offset + (begin - start), begin - buffer_begin, end - begin});
        }
    }
    if (pieces.empty()) {
        return false;
    }
    runtime.CopyBuffer(scratch.buffer, &buffer, {pieces.data(), pieces.size()});
    return true;
}

} // namespace VideoCore
