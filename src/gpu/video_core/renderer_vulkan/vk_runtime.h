// Vulkan::Runtime: the transfer and barrier service between the GPU memory
// caches and the draw scheduler's command buffer. One exists, over the
// instance and the draw scheduler; everything runs on the command-processor
// thread without locks.
//
// The hazard tracking and the pending batch are BarrierTracker's (plain
// code over records); the Runtime records what it decides: FlushBarriers
// emits the batch as one vkCmdPipelineBarrier2 after ending dynamic
// rendering, and FlushOnSubmit, called from the scheduler's submit hook just
// before each queue submission, flushes, ends the submission with one memory
// barrier from everything it read or wrote to ALL_COMMANDS, and starts the
// next epoch.
#pragma once

#include <memory>
#include <span>
#include <utility>

#include "gpu/video_core/renderer_vulkan/barrier_tracker.h"
#include "gpu/video_core/renderer_vulkan/vk_staging_buffer_pool.h"

namespace VideoCore {
struct ImageInfo;
struct TexelRect;
class BlitHelper;
} // namespace VideoCore

namespace Vulkan {

class Instance;
class Scheduler;

class Runtime : public BarrierTracker {
public:
    Runtime(const Instance& instance, Scheduler& scheduler);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    /// Emits the pending batch as one dependency command and empties it.
    void FlushBarriers();
    /// Flushes, records the end-of-submission barrier and resets tracking.
    void FlushOnSubmit();
    /// Once per completed guest submission: lets the staging pool reclaim.
    void TickFrame() {
        staging.TickFrame();
    }
    /// The staging memory the caches and the transfers take.
    StagingBufferPool& GetStagingBufferPool() {
        return staging;
    }

    // Buffer operations, uploads and downloads. Each ends rendering, queues
    // and flushes the barriers its ranges need, records one transfer command
    // and then records its buffer accesses.
    void CopyBuffer(VideoCore::Buffer* src, VideoCore::Buffer* dst,
                    std::span<const vk::BufferCopy> regions);
    void FillBuffer(VideoCore::Buffer* buffer, u64 offset, u64 size, u32 value);
    void InlineData(VideoCore::Buffer* buffer, u64 offset, u32 value);
    void UploadImage(VideoCore::Image* image, VideoCore::Buffer* buffer,
                     std::span<const vk::BufferImageCopy> regions);
    void DownloadImage(VideoCore::Image* image, VideoCore::Buffer* buffer,
                       std::span<const vk::BufferImageCopy> regions);
    /// Marks the image GPU-written: ORs bits in, clears the CPU-dirty bits and
    /// bumps the generation counters when it becomes GPU-current.
    void FinishImageGpuUpdate(VideoCore::Image* image, u32 bits, bool lock);

    // Image operations.
    /// Makes the backing with num_samples current, creating it when missing;
    /// with copy, the previous backing's contents are drawn into it.
    void SetBackingSamples(VideoCore::Image* image, u32 num_samples, bool copy);
    /// Levels from `first_level` on, with their layers (or slices).
    void CopyImage(VideoCore::Image* src, VideoCore::Image* dst, u32 first_level = 0);
    void CopyMip(VideoCore::Image* src, VideoCore::Image* dst, u32 mip, u32 slice);
    void CopyColorAndDepth(VideoCore::Image* src, VideoCore::Image* dst);
    void CopyImageWithBuffer(VideoCore::Image* src, VideoCore::Image* dst,
                             VideoCore::Buffer* buffer, u64 offset);
    /// The stencil plane of a depth image (level 0, its layers) into a colour
    /// image of one byte per texel, through device-local scratch: the texels
    /// of `texels` both extents hold.
    void CopyStencilToColor(VideoCore::Image* src, VideoCore::Image* dst,
                            std::span<const VideoCore::TexelRect> texels);
    void CopyDepthStencil(VideoCore::Image* src, VideoCore::Image* dst,
                          const VideoCore::SubresourceRange& range);
    void ResolveImage(VideoCore::Image* src, VideoCore::Image* dst,
                      const VideoCore::SubresourceRange& src_range,
                      const VideoCore::SubresourceRange& dst_range);
    void ClearImage(VideoCore::Image* image, const VideoCore::SubresourceRange& range,
                    const vk::ClearValue& value);

    /// Counters the texture cache owns: 1024 per 256 KiB page and 256 per
    /// 32 MiB region, bumped when an image becomes GPU-current.
    void SetGenerationCounters(u32* pages, u32* regions) {
        page_generations = pages;
        region_generations = regions;
    }

    const Instance& GetInstance() const {
        return instance;
    }
    Scheduler& GetScheduler() {
        return scheduler;
    }

private:
    /// Transfer profiling zones' sub-kinds.
    enum TransferKind : u32 { kCopy = 0, kFill = 1, kUpload = 2, kDownload = 3, kImageCopy = 4 };
    /// Opens a transfer profiling zone of the sub-kind counting bytes.
    u32 OpenTransferZone(u64 bytes, u32 sub_kind);
    void CloseZone(u32 zone);
    /// Transits src for reading and dst for writing by a copy; flushes when needed.
    void TransitForCopy(VideoCore::Image* src, VideoCore::Image* dst);
    /// Records src's region into buffer, then from there into dst's dst_aspect.
    /// src's region into the buffer, then into dst: the same region, or the
    /// parts of it `dst_parts` name (buffer offsets and texels within it).
    void CopyImageThroughBuffer(VideoCore::Image* src, VideoCore::Image* dst,
                                VideoCore::Buffer* buffer, vk::BufferImageCopy region,
                                vk::ImageAspectFlags dst_aspect, u64 size,
                                std::span<vk::BufferImageCopy> dst_parts = {});
    /// The destination loses its CPU-dirty bits and takes src's GPU bit.
    void MarkWrittenFrom(VideoCore::Image* src, VideoCore::Image* dst);
    void BumpGenerations(const VideoCore::Image& image);

    /// Ends rendering and records one dependency command in a barrier zone;
    /// true when a pass was active.
    bool RecordDependency(const vk::DependencyInfo& dependency);

    const Instance& instance;
    Scheduler& scheduler;
    // Made after the pool and destroyed after it.
    std::unique_ptr<VideoCore::BlitHelper> blit_helper;
    StagingBufferPool staging;
    u32* page_generations = nullptr;
    u32* region_generations = nullptr;
};

/// Bytes from a region's buffer offset to the end of its last texel block;
/// 0 for a format without a block size.
u32 BufferImageCopySize(const vk::BufferImageCopy& region, vk::Format format);

/// The layer counts a copy between the two images uses, coerced (with a
/// warning) where 3D depth and array layers disagree.
std::pair<u32, u32> SanitizeCopyLayers(const VideoCore::ImageInfo& src_info,
                                       const VideoCore::ImageInfo& dst_info, u32 depth);

} // namespace Vulkan
