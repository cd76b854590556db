// VideoCore::TextureCacheImageSide: the texture cache as the buffer cache
// sees it. Texel buffers over surface metadata get the fill a cleared
// surface would show (CMASK, HTILE); texel buffers over a GPU-written image
// get the image's contents in its guest layout. Command-processor thread.
#pragma once

#include "gpu/video_core/buffer_cache/image_side.h"

namespace Vulkan {
class Runtime;
}

namespace VideoCore {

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
    TextureCache& cache;
    Vulkan::Runtime& runtime;
    TileManager& tile_manager;
};

} // namespace VideoCore
