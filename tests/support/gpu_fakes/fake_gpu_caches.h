/*
 * Provides two test doubles for the Vulkan rasterizer: one for its caches and one for its source
 * of pipelines. Both answer from public fields that a test can set beforehand, and count or record
 * requests so the test can check them afterwards. The lookups that translate addresses or reserve
 * stream space are defined out of line.
 */
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gpu/video_core/buffer_cache/buffer.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/gpu_caches.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/pipeline_source.h"

namespace ks::test {

// The buffers are created in the constructor, while the sampler waits for its first request. The
// fields carry no lock, so calls and field reads must not run concurrently.
class FakeGpuCaches final : public Vulkan::GpuCaches {
public:
    /// `instance` null: no buffers (memory-interface tests only).
    FakeGpuCaches(const Vulkan::Instance* instance, u64 mirror_base, u64 mirror_size);

    void OnGpuMap(u64 address, u64 size) override;
    void OnGpuUnmap(u64 address, u64 size) override;
    bool IsRegionGpuModified(u64 address, u64 size) override;
    std::pair<VideoCore::Buffer*, u64> ObtainBuffer(u64 address, u32 size, bool written) override;
    // Dereferences gds without a check, so it needs an object constructed with an instance.
    VideoCore::Buffer& GdsBuffer() override {
        return *gds;
    }
    VideoCore::Buffer* NullBuffer() override {
        return null_buffer.get();
    }
    void InvalidateBuffers(u64 address, u64 size, bool on_cp_thread) override;
    void ReadBuffers(u64 address, u64 size, bool on_cp_thread) override;
    void DropGpuModified(u64 address, u64 size) override;
    void OnSubmit(Vulkan::SubmitInfo&) override {
        ++submits;
    }
    void DrainCopyLane() override {
        ++lane_drains;
    }
    std::pair<VideoCore::Buffer*, u64> ObtainBufferWithFlags(
        u64 address, u32 size, VideoCore::ObtainBufferFlags flags) override;
    void MarkRegionAsGpuModified(u64 address, u64 size) override;
    bool HasImageAt(u64 address, u64 size) override;
    void InvalidateImages(u64 address, u64 size) override;
    void InvalidateImagesFromGpu(u64 address, u64 size) override;
    void UnmapImages(u64 address, u64 size) override;
    u32* PendingClears(u64 meta_address) override;
    bool DownloadsPending() override {
        return downloads_pending;
    }
    // Clears the flag that the test raised, so a caller that polls DownloadsPending sees the work
    // as done after one call.
    void ProcessDownloads() override {
        downloads_pending = false;
        ++downloads_processed;
    }
    VideoCore::TextureCache* Textures() override {
        return textures;
    }
    std::pair<VideoCore::Buffer*, u64> ObtainBindingBuffer(u64 address, u32 size, const void* host,
                                                           bool written, bool formatted) override;
    std::pair<VideoCore::Buffer*, u64> StreamCopy(const void* data, u64 size,
                                                  u64 alignment) override;
    std::pair<VideoCore::Buffer*, u64> StreamZeroed(u64 size, u64 alignment) override;
    VideoCore::Buffer* PageTableBuffer() override {
        return page_table;
    }
    VideoCore::Buffer* FaultBuffer() override {
        return fault_buffer;
    }
    void SynchronizeDmaBuffers() override {
        ++dma_syncs;
    }
    vk::Sampler GetSampler(const AmdGpu::Sampler& sampler, u64 border_base,
                           bool depth_compare) override;
    void TickFrame() override {
        ++frame_ticks;
    }

    /// The mirror's bytes for a guest range (host-visible).
    u8* Mirror(u64 address) {
        // The address must lie in [mirror_base, mirror_base + mirror_size) and the mirror must
        // exist. With base 0x10000, address 0x10020 gives byte 0x20.
        return mirror->Mapped().data() + (address - mirror_base);
    }
    /// Calls in order, as "Name address size".
    std::vector<std::string> TakeLog();

    std::unique_ptr<VideoCore::Buffer> gds;
    std::unique_ptr<VideoCore::Buffer> mirror;
    /// 1 MiB host-visible ring of the stream copies (bump-allocated, wraps).
    std::unique_ptr<VideoCore::Buffer> stream;
    // First byte after the latest reservation; the next one rounds it up to its alignment or
    // starts again at 0.
    u64 stream_cursor = 0;
    /// StreamZeroed fails (no space).
    bool stream_full = false;
    // Not owned: a test points these at buffers that must outlive their use here, and until then
    // callers get null.
    VideoCore::Buffer* page_table = nullptr;
    VideoCore::Buffer* fault_buffer = nullptr;
    /// The mirror answers binding lookups at this offset past the guest
    /// address's place (to shift a binding off the device's alignment).
    u64 binding_shift = 0;
    u32 dma_syncs = 0;
    /// The S#s asked for, in order.
    std::vector<AmdGpu::Sampler> samplers_asked;
    std::unique_ptr<VideoCore::Buffer> null_buffer;
    u64 mirror_base;
    u64 mirror_size;
    // Address and size pairs, appended by written lookups and by MarkRegionAsGpuModified. Repeated
    // ranges stay as separate entries, which does not change the overlap answer.
    std::vector<std::pair<u64, u64>> gpu_modified;
    std::vector<std::pair<u64, u64>> image_starts;
    // Values keyed by metadata address; an address without an entry makes PendingClears return
    // null.
    std::unordered_map<u64, u32> meta;
    VideoCore::TextureCache* textures = nullptr;
    bool downloads_pending = false;
    u32 downloads_processed = 0;
    u32 submits = 0;
    u32 lane_drains = 0;
    u32 frame_ticks = 0;

private:
    void Note(const char* what, u64 address, u64 size);
    u64 StreamReserve(u64 size, u64 alignment);
    std::vector<std::string> log;
    const Vulkan::Instance* device_instance = nullptr;
    // Destroyed with this object, so the device must still exist at that point.
    vk::UniqueSampler sampler;
};

class FakePipelineSource final : public Vulkan::PipelineSource {
public:
    const Vulkan::GraphicsPipelineView* GetGraphicsPipeline(
        const Vulkan::DrawIndirectParams&) override {
        // Counted before the answer is chosen, so requests that get null are included.
        ++graphics_requests;
        return has_graphics ? &graphics : nullptr;
    }
    const Vulkan::ComputePipelineView* GetComputePipeline() override {
        return has_compute ? &compute : nullptr;
    }
    void SaveVkPipelineCache() override {
        ++saves;
        // Saving starts a new count, so CreatedSinceSave reports zero until the field is raised
        // again.
        created_since_save = 0;
    }
    u32 CreatedSinceSave() const override {
        return created_since_save;
    }
    Vulkan::GraphicsPipelineView graphics{};
    Vulkan::ComputePipelineView compute{};
    bool has_graphics = false;
    bool has_compute = false;
    u32 graphics_requests = 0;
    u32 saves = 0;
    u32 created_since_save = 0;
};

} // namespace ks::test
