// The real GPU memory caches, built and owned for the rasterizer in their
// order: page manager, buffer cache (told about the texture cache that comes
// after it), tile manager and texture host, texture cache and its side of
// the buffer cache's questions.
#pragma once

#include <memory>
#include <unordered_map>

#include "gpu/video_core/renderer_vulkan/rasterizer/gpu_caches.h"

namespace AmdGpu {
class Liverpool;
}

namespace VideoCore {
class BufferCache;
class GuestPort;
class PageManager;
class SamplerCache;
class SamplerMaker;
class TextureCacheImageSide;
class TileManager;
class VulkanTextureHost;
} // namespace VideoCore

namespace Vulkan {

class Instance;
class Scheduler;
class Runtime;
class Rasterizer;
struct RasterizerSettings;

/// The caches' null buffer: 64 zeroed bytes, host-visible.
std::unique_ptr<VideoCore::Buffer> MakeNullBuffer(const Instance& instance);

// The members below are declared in the order they are built, because C++ constructs them top to
// bottom and, once the destructor body has run, destroys them bottom to top. Moving a declaration
// therefore changes both orders and can leave one cache pointing at another that is already gone.
class OwnedGpuCaches final : public GpuCaches {
public:
    OwnedGpuCaches(const Instance& instance, Scheduler& scheduler, Runtime& runtime,
                   AmdGpu::Liverpool* liverpool, Rasterizer& rasterizer,
                   const RasterizerSettings& settings);
    // Must be defined where the owned types are complete: most are only forward declared here, and
    // unique_ptr cannot delete an incomplete type.
    ~OwnedGpuCaches() override;

    void OnGpuMap(u64 address, u64 size) override;
    void OnGpuUnmap(u64 address, u64 size) override;
    bool IsWatched(u64 address, u64 size) override;
    bool IsRegionGpuModified(u64 address, u64 size) override;
    std::pair<VideoCore::Buffer*, u64> ObtainBuffer(u64 address, u32 size, bool written) override;
    void ReadBackGpuWrites() override;
    bool StartReadBackGpuWrites() override;
    void LandGpuWrites() override;
    VideoCore::Buffer& GdsBuffer() override;
    // Lends the pointer; this object keeps ownership, so callers must neither delete it nor hold
    // it past this object's lifetime.
    VideoCore::Buffer* NullBuffer() override {
        return null_buffer.get();
    }
    void InvalidateBuffers(u64 address, u64 size, bool on_cp_thread) override;
    void ReadBuffers(u64 address, u64 size, bool on_cp_thread) override;
    void ReadBuffersForGpu(u64 address, u64 size) override;
    void DropGpuModified(u64 address, u64 size) override;
    void OnSubmit(SubmitInfo& info) override;
    void DrainCopyLane() override;
    std::pair<VideoCore::Buffer*, u64> ObtainBufferWithFlags(
        u64 address, u32 size, VideoCore::ObtainBufferFlags flags) override;
    void MarkRegionAsGpuModified(u64 address, u64 size) override;
    bool HasImageAt(u64 address, u64 size) override;
    void InvalidateImages(u64 address, u64 size) override;
    void LandImagesBeforeWrite(u64 address, u64 size, bool on_cp_thread) override;
    void LandImagesBeforeRead(u64 address, u64 size) override;
    void InvalidateImagesFromGpu(u64 address, u64 size) override;
    void UnmapImages(u64 address, u64 size) override;
    // A pointer to a value in pending_clears survives later insertions, since unordered_map does
    // not move its elements when it rehashes, but it dangles once that entry is erased.
    u32* PendingClears(u64 meta_address) override;
    bool DownloadsPending() override;
    void ProcessDownloads() override;
    VideoCore::TextureCache* Textures() override;
    std::pair<VideoCore::Buffer*, u64> ObtainBindingBuffer(u64 address, u32 size, const void* host,
                                                           bool written, bool formatted) override;
    u64 ArenaMerges() override;
    std::pair<VideoCore::Buffer*, u64> StreamCopy(const void* data, u64 size,
                                                  u64 alignment) override;
    std::pair<VideoCore::Buffer*, u64> StreamZeroed(u64 size, u64 alignment) override;
    VideoCore::Buffer* PageTableBuffer() override;
    VideoCore::Buffer* FaultBuffer() override;
    void SynchronizeDmaBuffers() override;
    vk::Sampler GetSampler(const AmdGpu::Sampler& sampler, u64 border_base,
                           bool depth_compare) override;
    void TickFrame() override;
    ReadbackTotals Readbacks() override;
    SamplerCounts TakeSamplerCounts() override;

private:
    // Only declared here, so their definitions can change without touching the users of this
    // header.
    struct Owner;
    struct ImageSide;

    // First of the members, so it is destroyed last and outlives every cache below.
    std::unique_ptr<Owner> owner;
    std::unique_ptr<VideoCore::PageManager> page_manager;
    // Declared before texture_cache, which does not exist yet while this member is initialised.
    std::unique_ptr<ImageSide> image_side;
    std::unique_ptr<VideoCore::GuestPort> port;
    // Borrowed, not owned: the scheduler must outlive this object.
    Scheduler& draw_scheduler;
    // Outlives the tile manager and the texture members, which are declared after it and so go
    // first.
    std::unique_ptr<VideoCore::BufferCache> buffer_cache;
    std::unique_ptr<VideoCore::TileManager> tile_manager;
    std::unique_ptr<VideoCore::VulkanTextureHost> texture_host;
    // Destroyed before the tile manager and the texture host above it, but after texture_side.
    std::unique_ptr<VideoCore::TextureCache> texture_cache;
    std::unique_ptr<VideoCore::TextureCacheImageSide> texture_side;
    std::unique_ptr<VideoCore::SamplerMaker> sampler_maker;
    // Follows sampler_maker so that it is destroyed while the maker still exists.
    std::unique_ptr<VideoCore::SamplerCache> sampler_cache;
    // Released before the caches above, so nothing they do while being destroyed may rely on it.
    std::unique_ptr<VideoCore::Buffer> null_buffer;
    /// Pending fast clears per registered metadata address.
    std::unordered_map<u64, u32> pending_clears;
};

} // namespace Vulkan
