// What the texture cache asks of the rest of the GPU side: the scheduler's
// clock and deferred work, guest bytes for content hashes, and the transfers
// that fill and copy images. The rasterizer implements it over the scheduler,
// the runtime, the tile manager and the buffer cache's staging paths; tests
// implement it with recorders.
#pragma once

#include <functional>
#include <memory>
#include <span>

#include "gpu/shim/types.h"
#include "gpu/video_core/texture_cache/held_texels.h"

namespace VideoCore {

class Image;
class WriteOrder;

/// Who asks for a refresh (kept with the upload for the frame profile).
enum class RefreshSite : u8 { Texture = 0, Storage = 1, RenderTarget = 2, DepthTarget = 3, Other = 4 };

class TextureCacheHost {
public:
    virtual ~TextureCacheHost() = default;

    /// The scheduler's current tick (the tick commands recorded now complete at).
    virtual u64 CurrentTick() const = 0;
    /// Runs `operation` on the command-processor thread once the GPU has
    /// passed the current tick.
    virtual void DeferUntilGpuDone(std::function<void()> operation) = 0;
    /// XXH3-64 of guest bytes [address, address + size); 0 when they cannot
    /// be read.
    virtual u64 HashGuestMemory(u64 address, u64 size) = 0;

    /// Records the upload of the image's resident levels from guest memory
    /// (detiled on the GPU when tiled). True when the bytes came from a
    /// buffer-cache arena (the GPU had written them) rather than guest memory.
    virtual bool UploadImage(Image& image, RefreshSite site) = 0;
    /// Records a copy of src's levels from `first_level` on, and their
    /// layers, into the same levels of dst.
    virtual void CopyImage(Image& dst, Image& src, u32 first_level) = 0;
    /// Records a copy of src (one level) into level `mip`, layer `layer` of dst.
    virtual void CopyMip(Image& dst, Image& src, u32 mip, u32 layer) = 0;
    /// Records a copy between a colour and a depth image of the same layout.
    virtual void CopyColorAndDepth(Image& dst, Image& src) = 0;
    /// Records the fill of dst, which starts where src does in another
    /// tiling, with the guest bytes src's texels make: src tiled into its
    /// guest layout over the guest's bytes, read back as dst lays them out.
    /// False, with dst left alone, when the tiling shaders cover neither.
    virtual bool CopyThroughGuestLayout(Image& dst, Image& src) = 0;
    /// Records the copy of the stencil plane of `depth` (a depth image with
    /// stencil) into `dst`, a colour image of one byte per texel laid out as
    /// the plane, over the texels whose bytes lie in `ranges` (the guest
    /// bytes `depth` holds newer than memory; `dst` took the others in from
    /// memory). False when it cannot (nothing copied).
    virtual bool CopyStencilPlane(Image& /*dst*/, Image& /*depth*/,
                                  std::span<const ByteRange> /*ranges*/) {
        return false;
    }
    /// Records the upload of the guest bytes of the stencil plane `plane`
    /// (StencilPlaneOf the depth image's description) into the depth
    /// image's stencil, over the texels whose bytes lie in `ranges` (those
    /// memory holds newest). False when it cannot.
    virtual bool UploadStencilPlane(Image& /*depth*/, const ImageInfo& /*plane*/,
                                    std::span<const ByteRange> /*ranges*/) {
        return false;
    }
    /// The image is about to be destroyed (on the command-processor thread,
    /// after the GPU is done with it); work still queued for it must drop it.
    virtual void ImageDeleted(Image&) {}
    /// Before a sampled view is looked up: a colour image living on a
    /// backing of another sample count (single- against multisampled) goes
    /// back to the backing of its own, its contents copied.
    virtual void EnsureNativeSamples(Image&) {}
    /// The texture cache's order of writes: write-backs land only the bytes
    /// the image still holds newer than memory there (its pieces written at
    /// or before its write stamp), and the pieces go as they land.
    virtual void UseWriteOrder(std::shared_ptr<WriteOrder>) {}
    /// Writes a GPU-written image back to guest memory: asynchronously (the
    /// bytes land after the GPU passes the current tick) or at once. False
    /// when the image does not qualify.
    virtual bool WriteBackImage(Image&, bool /*async*/) {
        return false;
    }
    /// Writes the stencil plane a depth image with depth lays out apart
    /// back at once, through the plane's one-byte layout, as a stencil-only
    /// target's texels are. False when it cannot be written back whole.
    virtual bool WriteBackStencilPlane(Image&) {
        return false;
    }
    /// The image, GPU-written from now on, will be written back over its
    /// guest range: bytes of that range that GPU work wrote through buffers
    /// are older than the image (it took them in at its refresh) and must
    /// not be read back over its write-back.
    virtual void SupersedeBufferWrites(Image&) {}
    /// Command-processor thread, before GPU work writes through buffers:
    /// write-backs that landed meanwhile tell the buffer cache now, so that
    /// the buffer cache's word that guest memory holds them comes before
    /// that write, not after it.
    virtual void SettleWriteBacks() {}
};

} // namespace VideoCore
