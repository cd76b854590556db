// What the texture cache asks of the buffer cache: the newest bytes of an
// image's guest range for an upload, and word that a write-back brought
// guest memory up to date. `VideoCore::BufferCache` implements it; tests
// substitute recorders.
#pragma once

#include <utility>

#include "gpu/shim/types.h"

namespace VideoCore {

class Buffer;

class TextureCacheBufferSide {
public:
    virtual ~TextureCacheBufferSide() = default;
    /// {buffer, offset} holding the bytes of [address, address + size): the
    /// arena when the GPU wrote part of the range, else a staging copy of
    /// guest memory. {null, 0} when the range cannot be served.
    virtual std::pair<const Buffer*, u64> ObtainBufferForImage(u64 address, u32 size) = 0;
    /// Guest memory of the range holds the newest bytes again; with
    /// `mark_cpu` the buffer cache re-reads it on next use.
    virtual void UnmarkRegionAsGpuModified(u64 address, u64 size, bool mark_cpu) = 0;
    /// Some page of the range holds bytes GPU work wrote through buffers.
    virtual bool IsRegionGpuModified(u64 address, u64 size) const = 0;
    /// Bytes GPU work wrote through buffers in the range come back to guest
    /// memory (before an image's write-back lands over part of their pages).
    virtual void ReadBackGpuWrites(u64 /*address*/, u64 /*size*/) {}
};

} // namespace VideoCore
