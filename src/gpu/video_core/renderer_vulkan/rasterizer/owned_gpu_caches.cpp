/*
 * Builds and owns the buffer, texture and sampler caches of a rasterizer and carries its requests
 * to them, joining calls where one request concerns several caches. The buffer cache is built
 * first but asks about images, so a small adapter stands between the two and is pointed at the
 * texture side once that exists. The page manager reaches back into the rasterizer through a
 * second adapter. Teardown runs against the order of construction because later objects hold on to
 * earlier ones. GPU writes come back either in one call or as a start followed by a landing,
 * buffers before images in both.
 */
#include "gpu/video_core/renderer_vulkan/rasterizer/owned_gpu_caches.h"

#include <cstring>
#include <utility>

#include "gpu/core/memory/memory_manager.h"
#include "gpu/video_core/buffer_cache/buffer_cache.h"
#include "gpu/video_core/buffer_cache/fault_manager.h"
#include "gpu/video_core/buffer_cache/guest_port.h"
#include "gpu/video_core/buffer_cache/stream_copy_lane.h"
#include "gpu/video_core/page_manager/page_manager.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/texture_cache/sampler_cache.h"
#include "gpu/video_core/texture_cache/texture_cache.h"
#include "gpu/video_core/texture_cache/texture_cache_image_side.h"
#include "gpu/video_core/texture_cache/tile_manager.h"
#include "gpu/video_core/skipcache/framework.h"
#include "gpu/video_core/texture_cache/vulkan_texture_host.h"

namespace Vulkan {

/// The page manager's owner: the rasterizer's mapped ranges and callbacks.
struct OwnedGpuCaches::Owner final : VideoCore::PageManagerOwner {
    // Keeps only a reference, so the rasterizer must outlive the page manager that calls through
    // here.
    explicit Owner(Rasterizer& r) : rasterizer{r} {}
    bool IsMapped(u64 address, u64 size) const override {
        return rasterizer.IsMapped(address, size);
    }
    void ForEachMappedRangeInRange(u64 address, u64 size,
                                   const std::function<void(u64, u64)>& fn) const override {
        rasterizer.MappedRanges().ForEachInRange(address, size, fn);
    }
    bool InvalidateMemory(u64 address, u64 size, bool on_cp) override {
        return rasterizer.InvalidateRange(address, size, on_cp);
    }
    bool ReadMemory(u64 address, u64 size, bool on_cp) override {
        return rasterizer.ReadMemory(address, size, on_cp);
    }
    pthread_t GetGpuCommandProcessorThread() const override {
        // Loaded anew on each call, so a thread token stored after construction is seen. Relaxed
        // order is enough for the handle alone; it orders no other data.
        return Core::MemoryManager::gpu_thread_token_.load(std::memory_order_relaxed);
    }
    Rasterizer& rasterizer;
};

/// What the buffer cache asks of the texture cache, which is built after it:
/// answered as by a cache without images until the texture side is there.
struct OwnedGpuCaches::ImageSide final : VideoCore::BufferCacheImageSide {
    bool HasImageInRange(u64 address, u64 size) const override {
        return target != nullptr ? target->HasImageInRange(address, size)
                                 : none.HasImageInRange(address, size);
    }
    u32 ImageSignature(const VideoCore::BucketSpan& span) const override {
        return target != nullptr ? target->ImageSignature(span) : none.ImageSignature(span);
    }
    bool IsRangeClearOfImagesAndMeta(u64 address, u64 size) const override {
        return target != nullptr ? target->IsRangeClearOfImagesAndMeta(address, size)
                                 : none.IsRangeClearOfImagesAndMeta(address, size);
    }
    // Without a texture side there is no image to land or invalidate, so the write hooks do
    // nothing.
    void BeforeGpuWrite(u64 address, u64 size) override {
        if (target != nullptr) {
            target->BeforeGpuWrite(address, size);
        }
    }
    void AfterGpuWrite(u64 address, u64 size) override {
        if (target != nullptr) {
            target->AfterGpuWrite(address, size);
        }
    }
    // False without a texture side: no image supplied the bytes, and the buffer was not touched
    // here.
    bool SynchronizeBufferFromImage(VideoCore::Buffer& buffer, u64 address, u32 size) override {
        return target != nullptr && target->SynchronizeBufferFromImage(buffer, address, size);
    }
    // Not owned. Set at the end of the texture side's construction and cleared before its
    // destruction; null selects the answers of `none`.
    VideoCore::BufferCacheImageSide* target = nullptr;
    mutable VideoCore::NoImages none;
};

// Members are initialised in the order the class declares them, whatever the order here. The page
// manager is built from *owner, so owner has to be declared before it.
OwnedGpuCaches::OwnedGpuCaches(const Instance& instance, Scheduler& scheduler, Runtime& runtime,
                               AmdGpu::Liverpool* liverpool, Rasterizer& rasterizer,
                               const RasterizerSettings& settings)
    : owner{std::make_unique<Owner>(rasterizer)},
      page_manager{std::make_unique<VideoCore::PageManager>(*owner)},
      image_side{std::make_unique<ImageSide>()}, port{VideoCore::MakeRuntimeGuestPort(liverpool)},
      draw_scheduler{scheduler} {
    VideoCore::BufferCacheOptions options = VideoCore::BufferCacheOptions::FromSettings();
    // Zero stream workers turn the copy lane off, though the lane itself is still handed over
    // below.
    options.use_copy_lane = settings.stream_workers != 0;
    options.readbacks_mode = settings.readbacks;
    options.lane = &VideoCore::StreamCopyLane::Instance();
    buffer_cache = std::make_unique<VideoCore::BufferCache>(instance, scheduler, runtime,
                                                            *page_manager, *image_side, *port,
                                                            options);
    // Takes the buffer cache's stream buffer, so the buffer cache has to exist by now and must be
    // destroyed after the tile manager.
    tile_manager = std::make_unique<VideoCore::TileManager>(instance, scheduler, runtime,
                                                            buffer_cache->GetStreamBuffer());
    texture_host = std::make_unique<VideoCore::VulkanTextureHost>(
        instance, scheduler, runtime, *tile_manager,
        VideoCore::GuestMemoryAccess::MemoryFront(), buffer_cache.get());
    VideoCore::TextureCache::Settings texture_settings =
        VideoCore::TextureCache::Settings::FromEnvironment();
    // Set after FromEnvironment, so the rasterizer's setting wins over what the environment gave
    // for this one field.
    texture_settings.readback_linear = settings.readback_linear;
    texture_cache = std::make_unique<VideoCore::TextureCache>(*texture_host, page_manager.get(),
                                                              &instance, 65536, texture_settings);
    // The lookup memo follows the framework's FINDIMG record, and the cache
    // moves the framework's texture, GPU-write and metadata counters.
    texture_cache->framework = &VideoCore::Skipcache::Framework::Instance();
    texture_side = std::make_unique<VideoCore::TextureCacheImageSide>(*texture_cache, runtime,
                                                                      *tile_manager);
    // From here on the buffer cache's questions about images reach the texture cache; before this
    // line it was told there are none.
    image_side->target = texture_side.get();
    // The running memory manager is dereferenced here, so it must exist before the caches are
    // built.
    sampler_maker =
        std::make_unique<VideoCore::DeviceSamplerMaker>(instance, *Core::MemoryManager::Instance());
    sampler_cache = std::make_unique<VideoCore::SamplerCache>(
        *sampler_maker, *texture_host, instance.GetMaxSamplerAllocationCount(),
        &VideoCore::Skipcache::Framework::Instance());
    null_buffer = MakeNullBuffer(instance);
}

// A small zeroed buffer at guest address 0, from which reads yield zeros.
std::unique_ptr<VideoCore::Buffer> MakeNullBuffer(const Instance& instance) {
    constexpr u64 kNullBufferSize = 64;
    auto buffer = std::make_unique<VideoCore::Buffer>(instance, 0, kNullBufferSize,
                                                      VideoCore::MemoryType::HostCached,
                                                      "Null Buffer");
    std::memset(buffer->Mapped().data(), 0, kNullBufferSize);
    // Host-cached memory need not be coherent; without the flush the device might not see the
    // zeros.
    buffer->Flush(0, kNullBufferSize);
    return buffer;
}

// Each object goes before those it was built from. The members not reset here (port, image_side,
// page_manager, owner) are still alive while the buffer cache shuts down.
OwnedGpuCaches::~OwnedGpuCaches() {
    null_buffer.reset();
    sampler_cache.reset();
    sampler_maker.reset();
    // The buffer cache outlives the texture side by a few steps and could still ask about images,
    // so the adapter falls back to `none` before its target is freed.
    image_side->target = nullptr;
    texture_side.reset();
    texture_cache.reset();
    texture_host.reset();
    tile_manager.reset();
    buffer_cache.reset();
}

void OwnedGpuCaches::OnGpuMap(u64 address, u64 size) {
    page_manager->OnGpuMap(address, size);
}

void OwnedGpuCaches::OnGpuUnmap(u64 address, u64 size) {
    page_manager->OnGpuUnmap(address, size);
}

bool OwnedGpuCaches::IsWatched(u64 address, u64 size) {
    return page_manager->IsWatched(address, size);
}

bool OwnedGpuCaches::IsRegionGpuModified(u64 address, u64 size) {
    return buffer_cache->IsRegionGpuModified(address, size);
}

// Asks for the TexelBuffer treatment on every call, written or not. ObtainBindingBuffer decides
// that case by case, and ObtainBufferWithFlags leaves it to the caller.
std::pair<VideoCore::Buffer*, u64> OwnedGpuCaches::ObtainBuffer(u64 address, u32 size,
                                                                bool written) {
    using Flags = VideoCore::ObtainBufferFlags;
    const auto flags = written ? (Flags::Written | Flags::TexelBuffer) : Flags::TexelBuffer;
    const auto [buffer, offset] = buffer_cache->ObtainBuffer(address, size, flags);
    return {const_cast<VideoCore::Buffer*>(buffer), offset};
}

VideoCore::Buffer& OwnedGpuCaches::GdsBuffer() {
    return buffer_cache->GetGdsBuffer();
}

void OwnedGpuCaches::InvalidateBuffers(u64 address, u64 size, bool on_cp_thread) {
    buffer_cache->InvalidateMemory(address, size, on_cp_thread);
}

void OwnedGpuCaches::ReadBuffers(u64 address, u64 size, bool on_cp_thread) {
    buffer_cache->ReadMemory(address, size, false, on_cp_thread);
}

void OwnedGpuCaches::ReadBuffersForGpu(u64 address, u64 size) {
    buffer_cache->ReadBackForGpuRead(address, size);
}

// Images written back at a fence land with the buffers' bytes, before the
// fence's value.
void OwnedGpuCaches::ReadBackGpuWrites() {
    buffer_cache->ReadBackGpuWrites();
    texture_host->LandWriteBacks();
}

bool OwnedGpuCaches::StartReadBackGpuWrites() {
    // Kept in a local so that the start always happens: as the right side of the || below it would
    // be skipped whenever image write-backs are in flight. True means something is left for
    // LandGpuWrites.
    const bool buffers = buffer_cache->StartReadBackGpuWrites();
    return texture_host->WriteBacksInFlight() || buffers;
}

// Second half of StartReadBackGpuWrites, in the same order as ReadBackGpuWrites: buffer bytes
// first, then images.
void OwnedGpuCaches::LandGpuWrites() {
    buffer_cache->LandGpuWrites();
    texture_host->LandWriteBacks();
}

void OwnedGpuCaches::DropGpuModified(u64 address, u64 size) {
    buffer_cache->DropGpuModified(address, size);
}

void OwnedGpuCaches::OnSubmit(SubmitInfo& info) {
    // Copies still running on the lane write bytes this submission may read, so they finish before
    // the submission is completed with the arena binds.
    buffer_cache->DrainStreamCopies();
    buffer_cache->SubmitPendingArenaBinds(info);
}

void OwnedGpuCaches::DrainCopyLane() {
    buffer_cache->DrainStreamCopies();
}

std::pair<VideoCore::Buffer*, u64> OwnedGpuCaches::ObtainBufferWithFlags(
    u64 address, u32 size, VideoCore::ObtainBufferFlags flags) {
    const auto [buffer, offset] = buffer_cache->ObtainBuffer(address, size, flags);
    return {const_cast<VideoCore::Buffer*>(buffer), offset};
}

void OwnedGpuCaches::MarkRegionAsGpuModified(u64 address, u64 size) {
    buffer_cache->MarkRegionAsGpuModified(address, size);
}

bool OwnedGpuCaches::HasImageAt(u64 address, u64 size) {
    // Turns the lookup's result into a yes or no; the image id itself is not passed on.
    return static_cast<bool>(texture_cache->FindImageFromRange(address, size, false));
}

void OwnedGpuCaches::InvalidateImages(u64 address, u64 size) {
    texture_cache->InvalidateMemory(address, size);
}

void OwnedGpuCaches::LandImagesBeforeWrite(u64 address, u64 size, bool on_cp_thread) {
    // Most of the cost is avoided here: without newer bytes in an image, no thread change is
    // needed.
    if (!texture_cache->ImagesHoldNewerBytes(address, size)) {
        return;
    }
    // LandImagesUnder is kept on the command processor. A caller already there, by its own word or
    // by the port's test, calls it directly instead of handing work to its own thread.
    if (on_cp_thread || port->OnCommandProcessor()) {
        texture_cache->LandImagesUnder(address, size);
        return;
    }
    // Address and size are captured by value, so the task does not depend on this call's stack
    // frame.
    port->RunOnCommandProcessor(
        [this, address, size] { texture_cache->LandImagesUnder(address, size); });
}

void OwnedGpuCaches::LandImagesBeforeRead(u64 address, u64 size) {
    texture_cache->LandImagesBeforeRead(address, size);
}

void OwnedGpuCaches::InvalidateImagesFromGpu(u64 address, u64 size) {
    texture_cache->InvalidateMemoryFromGPU(address, size);
}

void OwnedGpuCaches::UnmapImages(u64 address, u64 size) {
    texture_cache->UnmapMemory(address, size);
    // Clears noted for metadata in the range go too, or a later mapping at the same address would
    // inherit them. Subtracting avoids overflow of address + size: for 0x1000 and size 0x100,
    // 0x10FF is dropped and 0x1100 stays.
    std::erase_if(pending_clears, [&](const auto& entry) {
        return entry.first >= address && entry.first - address < size;
    });
}

// Gives the caller a slot to read and change in place, or null when the address is not metadata; a
// leftover entry is then dropped. Don't keep the pointer across a later call here or to
// UnmapImages, since both can erase entries.
u32* OwnedGpuCaches::PendingClears(u64 meta_address) {
    if (!texture_cache->IsMeta(meta_address)) {
        pending_clears.erase(meta_address);
        return nullptr;
    }
    // try_emplace starts a new entry at 0 and leaves an existing one alone, so clears noted
    // earlier survive.
    return &pending_clears.try_emplace(meta_address, 0u).first->second;
}

bool OwnedGpuCaches::DownloadsPending() {
    return texture_cache->PendingDownloads() != 0;
}

void OwnedGpuCaches::ProcessDownloads() {
    texture_cache->ProcessDownloadImages();
}

VideoCore::TextureCache* OwnedGpuCaches::Textures() {
    return texture_cache.get();
}

std::pair<VideoCore::Buffer*, u64> OwnedGpuCaches::ObtainBindingBuffer(u64 address, u32 size,
                                                                       const void* host,
                                                                       bool written,
                                                                       bool formatted) {
    using Flags = VideoCore::ObtainBufferFlags;
    Flags flags = written ? Flags::Written : Flags::None;
    // A plain read of memory an image lives in takes the image's contents
    // too: a colour target drawn just before holds the newest bytes there,
    // which reach guest memory only after the submission.
    if (formatted || (!written && texture_cache->HasImageInRange(address, size))) {
        flags = flags | Flags::TexelBuffer;
    }
    // A host pointer means the caller has already resolved the guest address, so it is passed
    // along; null takes the ordinary path.
    const auto [buffer, offset] = host != nullptr
                                      ? buffer_cache->ObtainBufferResolved(address, size, host, flags)
                                      : buffer_cache->ObtainBuffer(address, size, flags);
    return {const_cast<VideoCore::Buffer*>(buffer), offset};
}

u64 OwnedGpuCaches::ArenaMerges() {
    return buffer_cache->Stats().arena_merges;
}

std::pair<VideoCore::Buffer*, u64> OwnedGpuCaches::StreamCopy(const void* data, u64 size,
                                                              u64 alignment) {
    // The returned buffer is the shared ring, owned by the buffer cache; the data is found only
    // through the offset. The current tick is passed along to tie the block to the work being
    // recorded.
    VideoCore::StreamBuffer& stream = buffer_cache->GetStreamBuffer();
    return {&stream, stream.Copy(data, size, alignment, draw_scheduler.CurrentTick())};
}

// Callers must check for a null buffer, which stands for a refused size as well as a failed Map.
// With a ring of 64 MiB, 16 MiB still passes the size test and one byte more does not.
std::pair<VideoCore::Buffer*, u64> OwnedGpuCaches::StreamZeroed(u64 size, u64 alignment) {
    VideoCore::StreamBuffer& stream = buffer_cache->GetStreamBuffer();
    // The block comes after the binding's other stream data (flattened user
    // data, small read buffers), which nothing has recorded a use of yet. A
    // block that wraps the ring starts at its beginning once the GPU passed
    // the current work, and one larger than a quarter of the ring could reach
    // that data and zero it; such a block is refused, as a block larger than
    // the ring is.
    if (size > stream.SizeBytes() / 4) {
        return {nullptr, 0};
    }
    const auto [host, offset] = stream.Map(size, alignment, true);
    if (host == nullptr) {
        return {nullptr, 0};
    }
    // The ring hands out memory that earlier blocks have used, so it is cleared before the block
    // is committed.
    std::memset(host, 0, size);
    stream.Commit();
    return {&stream, offset};
}

VideoCore::Buffer* OwnedGpuCaches::PageTableBuffer() {
    return buffer_cache->GetBdaPageTable();
}

// Null when the buffer cache has no fault manager, so callers have to test the result.
VideoCore::Buffer* OwnedGpuCaches::FaultBuffer() {
    VideoCore::FaultManager* faults = buffer_cache->GetFaultManager();
    return faults != nullptr ? &faults->GetFaultBuffer() : nullptr;
}

void OwnedGpuCaches::SynchronizeDmaBuffers() {
    buffer_cache->SynchronizeDmaBuffers();
}

vk::Sampler OwnedGpuCaches::GetSampler(const AmdGpu::Sampler& sampler, u64 border_base,
                                       bool depth_compare) {
    return sampler_cache->GetSampler(sampler, border_base, depth_compare);
}

void OwnedGpuCaches::TickFrame() {
    buffer_cache->TickFrame();
    texture_cache->ProcessDownloadImages();
    // Images, then samplers, at the same collector tick; the tick then moves
    // for both (a sampler used from here on is used in the new tick).
    const u64 tick = texture_cache->collector_tick;
    // The tick was read first because this call moves it. If it goes from 7 to 8, samplers are
    // still collected at 7 and only then take over 8.
    texture_cache->RunGarbageCollector();
    sampler_cache->GarbageCollect(tick);
    sampler_cache->collector_tick = texture_cache->collector_tick;
}

// Taking resets: calls, slow and touches count from the previous take, while map is copied and
// left as it is.
GpuCaches::SamplerCounts OwnedGpuCaches::TakeSamplerCounts() {
    VideoCore::SamplerCache::Stats& stats = sampler_cache->stats;
    return {std::exchange(stats.calls, 0), std::exchange(stats.slow, 0),
            std::exchange(stats.touches, 0), stats.map};
}

// Running totals, not reset by reading, unlike TakeSamplerCounts. Each counter is loaded
// separately with relaxed order, so values read during a readback may not belong to the same
// moment.
GpuCaches::ReadbackTotals OwnedGpuCaches::Readbacks() {
    const auto& counters = buffer_cache->ReadbackStats();
    const auto load = [](const std::atomic<u64>& value) {
        return value.load(std::memory_order_relaxed);
    };
    return {load(counters.offloaded),   load(counters.busy),        load(counters.round_trip_ns),
            load(counters.gpu_wait_ns), load(counters.synchronous), load(counters.synchronous_ns)};
}

} // namespace Vulkan
