// VideoCore::VulkanTextureHost: the texture cache's host on the device.
// Uploads read the resident guest bytes into staging memory, detile them on
// the GPU when the image is tiled and copy them into the image; a small tiled
// image whose newest bytes are in guest memory is detiled on the CPU straight
// into the upload's staging instead (TileManager::PrefersCpu), and a
// synchronous write-back of one is tiled on the CPU from the host-visible
// download. Copies
// between images go through the runtime; deferred work through the
// scheduler. Write-backs of GPU-written linear images download the image
// into a recycled host-cached buffer and write the bytes to guest memory
// once the GPU is done, then tell the buffer cache that the range is no
// longer GPU-modified. Every write-back lands only the bytes the image still
// holds newer than memory by the texture cache's order of writes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>
#include <vector>

#include "gpu/common/small_vector.h"
#include "gpu/video_core/texture_cache/cpu_tiling.h"
#include "gpu/video_core/texture_cache/stand_in_texels.h"
#include "gpu/video_core/texture_cache/texture_cache_buffer_side.h"
#include "gpu/video_core/texture_cache/texture_cache_host.h"
#include "gpu/video_core/texture_cache/write_order.h"

namespace Vulkan {
class Instance;
class Scheduler;
class Runtime;
} // namespace Vulkan

namespace VideoCore {

class Buffer;
class TileManager;
struct ImageInfo;
/// The copy records of an image's resident levels.
using ResidentCopySpan = std::span<vk::BufferImageCopy>;

/// Guest memory as the host sees it (the memory front's checked calls by
/// default; tests substitute arrays).
struct GuestMemoryAccess {
    /// Copies guest bytes; unbacked bytes read as zeros.
    std::function<void(u64 address, void* out, u64 size)> read;
    /// Writes guest bytes bypassing protection; false when refused.
    std::function<bool(u64 address, const void* in, u64 size)> write;

    static GuestMemoryAccess MemoryFront();
};

class VulkanTextureHost final : public TextureCacheHost {
public:
    static constexpr u64 kMaxAsyncDownload = 64ull << 20;
    static constexpr u64 kMaxPooledBuffer = 16ull << 20;
    static constexpr size_t kMaxPooledBuffers = 64;

    VulkanTextureHost(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler,
                      Vulkan::Runtime& runtime, TileManager& tile_manager, GuestMemoryAccess memory,
                      TextureCacheBufferSide* buffer_cache = nullptr);
    ~VulkanTextureHost() override;

    u64 CurrentTick() const override;
    void DeferUntilGpuDone(std::function<void()> operation) override;
    u64 HashGuestMemory(u64 address, u64 size) override;
    bool UploadImage(Image& image, RefreshSite site) override;
    void CopyImage(Image& dst, Image& src, u32 first_level) override;
    void CopyMip(Image& dst, Image& src, u32 mip, u32 layer) override;
    void CopyColorAndDepth(Image& dst, Image& src) override;
    bool CopyThroughGuestLayout(Image& dst, Image& src) override;
    bool CopyStencilPlane(Image& dst, Image& depth, std::span<const ByteRange> ranges) override;
    bool UploadStencilPlane(Image& depth, const ImageInfo& plane,
                            std::span<const ByteRange> ranges) override;
    void ImageDeleted(Image& image) override;
    void EnsureNativeSamples(Image& image) override;
    void UseWriteOrder(std::shared_ptr<WriteOrder> write_order) override;
    /// Linear images go the asynchronous way when `async` (it copies rows
    /// as they stand); tiled ones are tiled on the CPU after an asynchronous
    /// download when they are small enough, else written back synchronously.
    bool WriteBackImage(Image& image, bool async) override;
    bool WriteBackStencilPlane(Image& image) override;
    void SupersedeBufferWrites(Image& image) override;
    void SettleWriteBacks() override;

    /// Starts the write-back of a linear GPU-written image: false when it
    /// does not qualify (not GpuModified, no address, multisampled, from a
    /// level above 0, empty or above 64 MiB). The bytes reach guest memory
    /// after the GPU passes the current tick, unless the CPU wrote the image
    /// (it became CPU-dirty) or the image is gone by then.
    bool DownloadImageMemoryAsync(Image& image);
    /// The asynchronous write-back of a linear image of several levels (or
    /// from a first level above 0): every resident level, packed as the
    /// guest keeps them.
    bool DownloadLevelsAsync(Image& image);
    /// Writes the image's resident levels back now (tiled on the GPU when
    /// tiled), waiting for the GPU. False when it cannot be written back
    /// whole (multisampled, levels no tiling covers), or the CPU wrote it
    /// since.
    bool DownloadImageMemorySync(Image& image);
    /// The same for one plane of the image laid out as `layout` (its own
    /// description, or StencilPlaneOf it): the pieces of that plane land.
    bool DownloadImageMemorySync(Image& image, const ImageInfo& layout, HeldPlane plane);

    /// Asynchronous write-backs started and not landed yet.
    bool WriteBacksInFlight();
    /// Waits until every asynchronous write-back started so far wrote guest
    /// memory (submitting the work they copy from when it is still being
    /// recorded). Command-processor thread.
    void LandWriteBacks();

    /// The buffer cache, made after the texture cache it asks (null: none).
    void AttachBufferCache(TextureCacheBufferSide* cache) {
        buffer_cache = cache;
    }

    /// Buffers waiting in the pool for the next asynchronous download.
    size_t PooledBuffers() const;
    std::atomic<u64> write_backs{0};

private:
    /// Guest ranges a write-back wrote.
    using LandedRanges = SmallVector<std::pair<u64, u64>, 4>;
    /// Writes the bytes of [start, start + size) that plane `plane` of
    /// image `uid` still holds newer than memory (written at or before
    /// `up_to`) from `bytes`, its guest layout from `start`, and drops them
    /// from the order; without an order all of them. A range reaching the
    /// resident end also takes the bytes up to `extent` that a partial last
    /// row of tiles reaches.
    LandedRanges LandHeldBytes(u64 uid, HeldPlane plane, u64 up_to, u64 start, u64 size,
                               u64 extent, const u8* bytes);
    /// The buffer cache re-reads the landed ranges from guest memory.
    void SettleLanded(const LandedRanges& landed);
    /// Before a write-back lands over part of pages the GPU wrote through
    /// buffers: those bytes come back to guest memory first. False when the
    /// image's plane holds nothing newer than memory.
    bool PrepareLanding(const Image& image, HeldPlane plane, u64 start, u64 size);
    /// The image's resident guest bytes in a buffer: {null, 0} when they
    /// cannot be had.
    std::pair<Buffer*, u64> ReadResidentBytes(const ImageInfo& info, u64 size);
    /// Before the CPU reads guest bytes [start, start + size) to fill an
    /// image: what dispatches wrote there through buffers comes back first.
    void ReadBackBufferWrites(u64 start, u64 size);
    /// Reads the guest bytes [start, start + size) once into host memory
    /// and detiles them on the CPU straight into `linear`; false when the
    /// converter refuses.
    bool DetileGuestBytes(const CpuTiling::Params& params, u64 start, u64 size,
                          std::span<u8> linear);
    /// Detiles the image's resident guest bytes on the CPU into upload
    /// staging and records the upload; false (nothing recorded) when the
    /// bytes or the staging cannot be had or the CPU converter refuses.
    /// With a stand-in that converts, the guest's texels are converted to
    /// the host's in staging of the host's size.
    bool UploadDetiledOnCpu(Image& image, const CpuTiling::Params& params,
                            ResidentCopySpan copies, u64 size, const StandIn& stand_in = {});
    /// Host-visible staging for `size` bytes of packed linear data whose
    /// start suits copies of the image's elements: {buffer, offset, pointer}.
    struct HostStaging {
        Buffer* buffer = nullptr;
        u64 offset = 0;
        u8* data = nullptr;
    };
    HostStaging RequestLinearStaging(u64 size, u32 element_bits, bool for_download);
    /// The synchronous write-back of a small tiled image: downloaded linear
    /// into host memory, waited for, tiled on the CPU over the current guest
    /// bytes and written.
    /// With a stand-in that converts, the download lands in staging of the
    /// host's size and is converted to the guest's texels before the tiling.
    bool WriteBackTiledOnCpu(Image& image, HeldPlane plane, const CpuTiling::Params& params,
                             ResidentCopySpan copies, u64 start, u64 size, u64 linear_size,
                             const StandIn& stand_in = {});
    /// A small tiled image's write-back: downloaded over its guest bytes
    /// detiled, then tiled on the CPU and written once the GPU passed the
    /// copy (as DownloadImageMemoryAsync); false when it does not qualify.
    bool WriteBackTiledAsync(Image& image);
    /// Lands a recorded download of `image` in guest memory once the GPU
    /// passed it: on the scheduler's priority thread, `store` writes the
    /// buffer's bytes and answers the ranges it wrote, unless the CPU wrote
    /// the image meanwhile. The buffer goes back to the pool either way.
    void QueueWriteBack(Image& image, std::unique_ptr<Buffer> buffer,
                        std::function<LandedRanges(Buffer&)> store);
    std::unique_ptr<Buffer> TakeBuffer(u64 size);
    void ReturnBuffer(std::unique_ptr<Buffer> buffer);

    const Vulkan::Instance& instance;
    Vulkan::Scheduler& scheduler;
    Vulkan::Runtime& runtime;
    TileManager& tile_manager;
    GuestMemoryAccess memory;
    TextureCacheBufferSide* buffer_cache;
    std::shared_ptr<WriteOrder> order;
    /// Ranges asynchronous write-backs landed whose buffer-cache state is
    /// not settled yet.
    std::mutex settle_mutex;
    std::vector<std::pair<u64, u64>> unsettled;
    std::atomic<bool> has_unsettled{false};
    /// Images with write-backs in flight (by uid) and their counts; a job
    /// whose image was deleted meanwhile drops its bytes.
    std::mutex live_mutex;
    std::unordered_map<u64, u32> in_flight;
    /// Tick of the newest write-back started; signalled as jobs land.
    u64 newest_write_back_tick = 0;
    std::condition_variable write_back_landed;
    mutable std::mutex pool_mutex;
    std::vector<std::unique_ptr<Buffer>> pool;
};

} // namespace VideoCore
