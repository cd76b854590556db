// What the buffer cache asks of the texture cache, behind an interface so the
// buffer cache works (and is tested) before and without images. `NoImages`
// answers as a texture cache holding no image would.
#pragma once

#include "gpu/shim/types.h"
#include "gpu/video_core/buffer_cache/clean_buckets.h"

namespace VideoCore {

class Buffer;

class BufferCacheImageSide {
public:
    virtual ~BufferCacheImageSide() = default;

    /// The page bitmap shows an image somewhere in the range.
    virtual bool HasImageInRange(u64 address, u64 size) const = 0;
    /// Sum of the image epoch counters of the span's buckets, 1 when that is 0.
    virtual u32 ImageSignature(const BucketSpan& span) const = 0;
    /// No live metadata record and no GPU-current image start at the address.
    virtual bool IsRangeClearOfImagesAndMeta(u64 address, u64 size) const = 0;
    /// GPU work is about to write the range through a buffer (and may leave
    /// some of it unwritten): bytes images hold newer than memory there go
    /// to guest memory first, and the images over it are stale.
    virtual void BeforeGpuWrite(u64 address, u64 size) = 0;
    /// GPU work wrote the range through a buffer: the images over it are
    /// stale, and none holds its bytes' newest copy.
    virtual void AfterGpuWrite(u64 address, u64 size) = 0;
    /// Copies the contents of an image (or metadata) living at the range into
    /// the buffer at address - buffer's cpu address; true when it did.
    virtual bool SynchronizeBufferFromImage(Buffer& buffer, u64 address, u32 size) = 0;
};

class NoImages final : public BufferCacheImageSide {
public:
    bool HasImageInRange(u64, u64) const override {
        return false;
    }
    u32 ImageSignature(const BucketSpan&) const override {
        return 1;
    }
    bool IsRangeClearOfImagesAndMeta(u64, u64 size) const override {
        return size != 0;
    }
    void BeforeGpuWrite(u64, u64) override {}
    void AfterGpuWrite(u64, u64) override {}
    bool SynchronizeBufferFromImage(Buffer&, u64, u32) override {
        return false;
    }
};

} // namespace VideoCore
