// VideoCore::TextureCacheImageSide: the texture cache as the buffer cache
// sees it. Texel buffers over surface metadata get the fill a cleared
// surface would show (CMASK, HTILE); texel buffers over a GPU-written image
// get the bytes the image holds newer than every other writer, in its guest
// layout. Command-processor thread.
#pragma once

#include <span>

#include "gpu/video_core/buffer_cache/image_side.h"
#include "gpu/video_core/renderer_vulkan/vk_common.h"
#include "gpu/video_core/texture_cache/write_order.h"

namespace Vulkan {
class Runtime;
}

namespace VideoCore {

class Image;
class TextureCache;
class TileManager;

class TextureCacheImageSide final : public BufferCacheImageSide {
public:
    TextureCacheImageSide(TextureCache& cache, Vulkan::Runtime& runtime, TileManager& tile_manager);

    /// An image in part of the range, or live metadata at its start.
    bool HasImageInRange(u64 address, u64 size) const override;
    u32 ImageSignature(const BucketSpan& span) const override;
    bool IsRangeClearOfImagesAndMeta(u64 address, u64 size) const override;
    void BeforeGpuWrite(u64 address, u64 size) override;
    void AfterGpuWrite(u64 address, u64 size) override;
    bool SynchronizeBufferFromImage(Buffer& buffer, u64 address, u32 size) override;

    /// The u32 a CMASK of `samples` samples reads as when cleared.
    static u32 CmaskFill(u32 samples);
    static constexpr u32 kHtileFill = 0x0000000F;

private:
    /// Copies the pieces of guest bytes `held` the image holds newest
    /// (within the buffer) into the buffer, from its levels laid out in
    /// guest layout. False when nothing was copied.
    bool TileHolderInto(Image& image, std::span<const WriteOrder::Piece> held, Buffer& buffer);
    /// Lays the image's levels (guest bytes [start, start + extent)) out in
    /// a scratch buffer and copies only the pieces it holds newest into the
    /// buffer.
    bool TileHeldPieces(Image& image, std::span<vk::BufferImageCopy> levels,
                        std::span<const WriteOrder::Piece> held, Buffer& buffer, u64 start,
                        u64 extent);

    TextureCache& cache;
    Vulkan::Runtime& runtime;
    TileManager& tile_manager;
};

} // namespace VideoCore
