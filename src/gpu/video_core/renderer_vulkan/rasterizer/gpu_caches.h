// The operations the rasterizer uses of the GPU memory caches (page manager,
// buffer cache with its GDS buffer and stream copy lane, texture cache with
// its metadata registry), and nothing more. `OwnedGpuCaches` builds and owns
// the real ones; tests put doubles in their place.
#pragma once

#include <utility>

#include "gpu/shim/types.h"
#include "gpu/video_core/amdgpu/resource.h"
#include "gpu/video_core/renderer_vulkan/vk_common.h"

namespace VideoCore {
class Buffer;
class TextureCache;
enum class ObtainBufferFlags : u32;
} // namespace VideoCore

namespace Vulkan {

struct SubmitInfo;

class GpuCaches {
public:
    static constexpr u32 kGdsSize = 64 * 1024;

    virtual ~GpuCaches() = default;

    // Page manager.
    virtual void OnGpuMap(u64 address, u64 size) = 0;
    virtual void OnGpuUnmap(u64 address, u64 size) = 0;
    /// Whether a store into the range would trap (a cache watches a page of
    /// it); caches that cannot tell answer true.
    virtual bool IsWatched(u64 /*address*/, u64 /*size*/) {
        return true;
    }

    // Buffer cache.
    /// The GPU holds data for the range newer than guest memory.
    virtual bool IsRegionGpuModified(u64 address, u64 size) = 0;
    /// The cache buffer and offset holding the guest range; `written`
    /// requests mark it GPU-modified.
    virtual std::pair<VideoCore::Buffer*, u64> ObtainBuffer(u64 address, u32 size,
                                                            bool written) = 0;
    /// Arena merges so far: a buffer obtained before one may name an arena
    /// the merge replaced. Caches without arenas answer 0.
    virtual u64 ArenaMerges() {
        return 0;
    }
    /// The 64 KiB global data share, host-visible and mapped.
    virtual VideoCore::Buffer& GdsBuffer() = 0;
    /// A small zeroed buffer bound where a binding has no guest memory (an
    /// unmapped index buffer); null when the caches have none.
    virtual VideoCore::Buffer* NullBuffer() {
        return nullptr;
    }
    virtual void InvalidateBuffers(u64 address, u64 size, bool on_cp_thread) = 0;
    /// Writes GPU-modified bytes of the range back before a CPU read.
    virtual void ReadBuffers(u64 address, u64 size, bool on_cp_thread) = 0;
    /// Command processor, before it reads the range from guest memory: what
    /// GPU work wrote there through buffers comes back first.
    virtual void ReadBuffersForGpu(u64 /*address*/, u64 /*size*/) {}
    /// Before a fence: brings what GPU work wrote through buffers back to
    /// guest memory where the readbacks mode wants it done there.
    virtual void ReadBackGpuWrites() {}
    /// ReadBackGpuWrites without the GPU wait; true: bytes are in flight
    /// and LandGpuWrites writes them.
    virtual bool StartReadBackGpuWrites() {
        ReadBackGpuWrites();
        return false;
    }
    virtual void LandGpuWrites() {}
    virtual void DropGpuModified(u64 address, u64 size) = 0;
    /// Before a queue submission (sparse binds and the like).
    virtual void OnSubmit(SubmitInfo& info) = 0;
    /// Finishes the copy lane's queued copies (none may land after a CPU write).
    virtual void DrainCopyLane() = 0;
    // Compute dispatches and their shortcuts.
    /// As ObtainBuffer, with the buffer cache's own flags (indirect
    /// arguments and copy sources: none; copy destinations: kept out of the
    /// stream buffer, their writes marked by the caller).
    virtual std::pair<VideoCore::Buffer*, u64> ObtainBufferWithFlags(
        u64 address, u32 size, VideoCore::ObtainBufferFlags flags) = 0;
    /// The GPU wrote the range: a CPU read fetches it back first.
    virtual void MarkRegionAsGpuModified(u64 address, u64 size) = 0;

    // Texture cache.
    /// Whether an image starts at the address (the source of a copy).
    virtual bool HasImageAt(u64 address, u64 size) = 0;
    virtual void InvalidateImages(u64 address, u64 size) = 0;
    /// Before a write lands in the range whose bytes are not all known (a
    /// game store, after which its page is no longer watched; the command
    /// processor's own writes): bytes images hold newer than memory there
    /// are written back first, so that the write lands over them. Posted
    /// to the command processor from other threads.
    virtual void LandImagesBeforeWrite(u64 /*address*/, u64 /*size*/, bool /*on_cp_thread*/) {}
    /// Before the GPU reads the range from guest memory (a DMA copy's
    /// source, and every read the rasterizer's PrepareGpuRead answers: the
    /// command processor's own reads among them): bytes images hold newer
    /// than memory there are written back first. Command-processor thread.
    virtual void LandImagesBeforeRead(u64 /*address*/, u64 /*size*/) {}
    /// The GPU writes the range by a DMA copy or fill.
    virtual void InvalidateImagesFromGpu(u64 address, u64 size) = 0;
    virtual void UnmapImages(u64 address, u64 size) = 0;
    /// The pending-clear mask of the metadata surface registered at the
    /// address (bit n: slice n mod 32; all ones: all cleared); null when
    /// none is registered.
    virtual u32* PendingClears(u64 meta_address) = 0;
    virtual bool DownloadsPending() = 0;
    virtual void ProcessDownloads() = 0;
    /// The texture cache for target lookups; null when the caches have none.
    virtual VideoCore::TextureCache* Textures() = 0;

    // Resource binding.
    /// The cache buffer and offset a shader binding of the guest range
    /// reads (`host`: the range's host bytes when known, else null);
    /// `written` marks it GPU-modified, `formatted` says the shader reads it
    /// through a format. {null, 0} when the range cannot be cached.
    virtual std::pair<VideoCore::Buffer*, u64> ObtainBindingBuffer(u64 address, u32 size,
                                                                   const void* host, bool written,
                                                                   bool formatted) = 0;
    /// Copies the bytes into the stream buffer: {stream buffer, offset}.
    virtual std::pair<VideoCore::Buffer*, u64> StreamCopy(const void* data, u64 size,
                                                          u64 alignment) = 0;
    /// `size` zeroed bytes of the stream buffer: {stream buffer, offset};
    /// {null, 0} when no space can be had (more than a quarter of the ring).
    virtual std::pair<VideoCore::Buffer*, u64> StreamZeroed(u64 size, u64 alignment) = 0;
    /// The device-address page table and the fault buffer of shaders that
    /// read guest memory directly; null when the cache keeps none.
    virtual VideoCore::Buffer* PageTableBuffer() = 0;
    virtual VideoCore::Buffer* FaultBuffer() = 0;
    /// Before shaders read guest memory directly: their pages are current.
    virtual void SynchronizeDmaBuffers() = 0;
    /// The sampler of a guest S# (`border_base`: the border-colour table's
    /// guest address; `depth_compare`: a depth-comparing use).
    virtual vk::Sampler GetSampler(const AmdGpu::Sampler& sampler, u64 border_base,
                                   bool depth_compare) = 0;

    // Once per submit-done.
    /// The buffer cache's frame work, queued image write-backs and the
    /// collectors of images and samplers.
    virtual void TickFrame() = 0;
    /// Buffer readbacks since the start, for the performance log.
    struct ReadbackTotals {
        u64 offloaded = 0;
        u64 busy = 0;
        u64 round_trip_ns = 0;
        u64 gpu_wait_ns = 0;
        u64 synchronous = 0;
        u64 synchronous_ns = 0;
    };
    virtual ReadbackTotals Readbacks() {
        return {};
    }
    /// Sampler lookups since the previous call (the counters restart), and
    /// the number of samplers at the latest collection.
    struct SamplerCounts {
        u64 calls = 0;
        u64 slow = 0;
        u64 touches = 0;
        u64 map = 0;
    };
    virtual SamplerCounts TakeSamplerCounts() {
        return {};
    }
};

} // namespace Vulkan
