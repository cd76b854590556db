// Vulkan::Runtime's buffer operations, image uploads and downloads, and the
// GPU-written marking of images with its generation bumps.
#include <atomic>
#include <vulkan/vulkan_format_traits.hpp>

#include "gpu/shim/front/perf_stats.h"
#include "gpu/video_core/buffer_cache/buffer.h"
#include "gpu/video_core/renderer_vulkan/vk_runtime.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"
#include "gpu/video_core/texture_cache/image.h"

namespace Vulkan {

namespace {

using Stage = vk::PipelineStageFlagBits2;
using Access = vk::AccessFlagBits2;

// Records transfer commands for buffers and images into the scheduler's current command buffer and
// keeps the hazard tracking in step with them. The transfer methods share one order: end the
// active render pass, check the ranges they touch against earlier accesses, flush barriers once if
// needed, record the command inside an optional profiling zone, then register the new accesses for
// later commands to check. Image copies get their buffer ranges from BufferImageCopySize. Methods
// that change an image's flags compare IsGpuCurrent before and after, and a change from false to
// true raises shared counters for the guest memory the image covers.
constexpr u32 kLastCoreFormat = 184; // eAstc12x12SrgbBlock

/// Host-memory staging buffers are not hazard-managed by copies.
bool IsHazardManaged(const VideoCore::Buffer* buffer) {
    return buffer->Type() != VideoCore::MemoryType::HostUncached &&
           buffer->Type() != VideoCore::MemoryType::HostCached;
}

// Adds one to the counter of each block of 1 << shift bytes that the range touches, with the
// counters used as a ring. With shift 18, address 0x7FFFF and size 2 give first 1 and last 2, so
// two counters rise. The size must not be zero, as address + size - 1 would then fall before the
// range or wrap; BumpGenerations filters that out.
void Bump(u32* counters, u32 count, u64 address, u64 size, u32 shift) {
    const u64 first = address >> shift;
    const u64 last = (address + size - 1) >> shift;
    // A range of more blocks than counters would come round the ring, so the cap keeps one call
    // from raising the same counter twice.
    const u64 n = std::min<u64>(last - first + 1, count);
    for (u64 i = 0; i < n; ++i) {
        // The array holds plain integers, so code that touches the counters at the same time must
        // go through atomics too. The relaxed order carries no other memory with it: seeing a new
        // count does not mean seeing other writes made before it.
        std::atomic_ref<u32>{counters[(first + i) % count]}.fetch_add(1,
                                                                    std::memory_order_relaxed);
    }
}

} // namespace

// Returns the bytes from bufferOffset to the end of the last block the region touches, without the
// padding after the last row, or 0 for a format it cannot size. For a 4-byte format, 16 by 8
// texels with a bufferRowLength of 32 give 16 columns and 7 rows ahead of the last, so 4 * (16 +
// 32 * 7) = 960 bytes rather than 1024.
u32 BufferImageCopySize(const vk::BufferImageCopy& region, vk::Format format) {
    const auto value = static_cast<u32>(format);
    // Vulkan-Hpp's traits stop on a value they do not know.
    if (value == 0 || (value > kLastCoreFormat && FormatName(format).starts_with("invalid"))) {
        return 0;
    }
    // A stencil aspect's texels are one byte each in the buffer.
    const bool stencil = region.imageSubresource.aspectMask == vk::ImageAspectFlagBits::eStencil;
    const u32 block = stencil ? 1 : vk::blockSize(format);
    const auto extent = vk::blockExtent(format);
    const u32 bw = extent[0];
    const u32 bh = extent[1];
    if (block == 0 || bw == 0 || bh == 0) {
        return 0;
    }
    const u32 width = region.imageExtent.width;
    const u32 extent_height = region.imageExtent.height;
    // Vulkan reads a zero row length or image height as tightly packed, so the copied extent takes
    // its place. Both are in texels, not blocks.
    const u32 row = region.bufferRowLength != 0 ? region.bufferRowLength : width;
    const u32 height = region.bufferImageHeight != 0 ? region.bufferImageHeight : extent_height;
    const u32 slices = region.imageSubresource.layerCount * region.imageExtent.depth;
    const u32 columns = (width + bw - 1) / bw;
    // Counts the block rows ahead of the last one: earlier slices take the buffer's height, the
    // last slice only the rows copied. Two layers of 8 rows with a bufferImageHeight of 10 and
    // 1-texel blocks give 8 + 10 * 1 - 1 = 17. The arithmetic is unsigned, so the region needs at
    // least one layer and a non-zero depth.
    const u32 rows = (extent_height + bh - 1) / bh + (height / bh) * (slices - 1) - 1;
    return block * (columns + (row / bw) * rows);
}

// Yields kProfNone while zone profiling is off, which CloseZone ignores, so callers can pair the
// two without asking.
u32 Runtime::OpenTransferZone(u64 bytes, u32 sub_kind) {
    return scheduler.ZoneProfilingEnabled()
               ? scheduler.ProfOpenZone(GpuProfKind::Xfer, bytes, sub_kind)
               : kProfNone;
}

void Runtime::CloseZone(u32 zone) {
    if (zone != kProfNone) {
        scheduler.ProfCloseZone(zone);
    }
}

// All regions go into a single copy command, so their hazards are gathered first and at most one
// barrier flush precedes it. Accesses are registered only after the command: registered in the
// checking loop, a region could be taken to conflict with an earlier one of the same call.
void Runtime::CopyBuffer(VideoCore::Buffer* src, VideoCore::Buffer* dst,
                         std::span<const vk::BufferCopy> regions) {
    if (regions.empty()) {
        return;
    }
    // Vulkan allows no copy, fill or update command inside a render pass, so an open one ends here
    // and later draws have to begin theirs again.
    scheduler.EndRendering();
    const bool src_managed = IsHazardManaged(src);
    const bool dst_managed = IsHazardManaged(dst);
    bool flush = false;
    u64 bytes = 0;
    for (const vk::BufferCopy& region : regions) {
        if (region.size != 0) {
            // The |= keeps later ranges being examined once flush is set, which a short-circuiting
            // || would skip.
            if (src_managed && MayNeedBarrier(src, false)) {
                flush |= IsBufferAccessedSlow(src, region.srcOffset, region.size, false,
                                              Stage::eCopy, Access::eTransferRead);
            }
            if (dst_managed && MayNeedBarrier(dst, true)) {
                flush |= IsBufferAccessedSlow(dst, region.dstOffset, region.size, true,
                                              Stage::eCopy, Access::eTransferWrite);
            }
        }
        bytes += region.size;
    }
    if (flush) {
        FlushBarriers();
    }
    const u32 zone = OpenTransferZone(bytes, kCopy);
    scheduler.CommandBuffer().copyBuffer(src->Handle(), dst->Handle(),
                                         static_cast<u32>(regions.size()), regions.data(),
                                         Dispatcher());
    CloseZone(zone);
    VideoCore::g_perf_stats.transfer_copies.fetch_add(1, std::memory_order_relaxed);
    for (const vk::BufferCopy& region : regions) {
        if (src_managed) {
            AccessBuffer(src, region.srcOffset, region.size, Stage::eCopy, Access::eTransferRead);
        }
        if (dst_managed) {
            AccessBuffer(dst, region.dstOffset, region.size, Stage::eCopy, Access::eTransferWrite);
        }
    }
}

// Checks the buffer whatever its memory type, unlike CopyBuffer. The access is checked and
// registered under the clear stage, where Vulkan places vkCmdFillBuffer, so that a later barrier
// waits on the stage that does the write.
void Runtime::FillBuffer(VideoCore::Buffer* buffer, u64 offset, u64 size, u32 value) {
    scheduler.EndRendering();
    if (size != 0 && MayNeedBarrier(buffer, true) &&
        IsBufferAccessedSlow(buffer, offset, size, true, Stage::eClear, Access::eTransferWrite)) {
        FlushBarriers();
    }
    const u32 zone = OpenTransferZone(size, kFill);
    scheduler.CommandBuffer().fillBuffer(buffer->Handle(), offset, size, value, Dispatcher());
    CloseZone(zone);
    VideoCore::g_perf_stats.transfer_fills.fetch_add(1, std::memory_order_relaxed);
    AccessBuffer(buffer, offset, size, Stage::eClear, Access::eTransferWrite);
}

void Runtime::InlineData(VideoCore::Buffer* buffer, u64 offset, u32 value) {
    scheduler.EndRendering();
    if (MayNeedBarrier(buffer, true) &&
        IsBufferAccessedSlow(buffer, offset, 4, true, Stage::eCopy, Access::eTransferWrite)) {
        FlushBarriers();
    }
    const u32 zone = OpenTransferZone(4, kFill);
    // vkCmdUpdateBuffer takes its data at recording time, which is why the address of a parameter
    // can be passed although it dies on return. Vulkan wants the offset to be a multiple of 4.
    scheduler.CommandBuffer().updateBuffer(buffer->Handle(), offset, 4, &value, Dispatcher());
    CloseZone(zone);
    AccessBuffer(buffer, offset, 4, Stage::eCopy, Access::eTransferWrite);
}

// The layout transition and the buffer's read hazards share one barrier flush. It has to come
// before the copy, because the command names eTransferDstOptimal as the layout the image is
// already in.
void Runtime::UploadImage(VideoCore::Image* image, VideoCore::Buffer* buffer,
                          std::span<const vk::BufferImageCopy> regions) {
    SetBackingSamples(image, image->info.sample_count, false);
    scheduler.EndRendering();
    bool flush = Transit(image, vk::ImageLayout::eTransferDstOptimal, Stage::eCopy,
                         Access::eTransferWrite, std::nullopt);
    u64 bytes = 0;
    for (const vk::BufferImageCopy& region : regions) {
        const u32 size = BufferImageCopySize(region, image->info.format);
        if (size != 0 && MayNeedBarrier(buffer, false)) {
            flush |= IsBufferAccessedSlow(buffer, region.bufferOffset, size, false, Stage::eCopy,
                                          Access::eTransferRead);
        }
        bytes += size;
    }
    if (flush) {
        FlushBarriers();
    }
    const u32 zone = OpenTransferZone(bytes, kUpload);
    scheduler.CommandBuffer().copyBufferToImage(
        buffer->Handle(), image->backing->image.image, vk::ImageLayout::eTransferDstOptimal,
        static_cast<u32>(regions.size()), regions.data(), Dispatcher());
    CloseZone(zone);
    VideoCore::g_perf_stats.image_uploads.fetch_add(1, std::memory_order_relaxed);
    for (const vk::BufferImageCopy& region : regions) {
        AccessBuffer(buffer, region.bufferOffset, BufferImageCopySize(region, image->info.format),
                     Stage::eCopy, Access::eTransferRead);
    }
    // Taken before the flags change, since clearing the dirty bits can itself make the image
    // current. Only that step raises the generations; an upload to an image that was already
    // current leaves them alone.
    const bool was_current = image->IsGpuCurrent();
    image->flags &= ~VideoCore::kCpuDirtyBits;
    if (!was_current && image->IsGpuCurrent()) {
        BumpGenerations(*image);
    }
}

// Mirrors UploadImage with the roles swapped: the image is the transfer source, and the buffer is
// checked and registered as written. The image is only read, so neither its flags nor the
// generations change here. The call just records the copy; the bytes are in the buffer once the
// GPU has run the submission.
void Runtime::DownloadImage(VideoCore::Image* image, VideoCore::Buffer* buffer,
                            std::span<const vk::BufferImageCopy> regions) {
    SetBackingSamples(image, image->info.sample_count, true);
    scheduler.EndRendering();
    bool flush = Transit(image, vk::ImageLayout::eTransferSrcOptimal, Stage::eCopy,
                         Access::eTransferRead, std::nullopt);
    u64 bytes = 0;
    for (const vk::BufferImageCopy& region : regions) {
        const u32 size = BufferImageCopySize(region, image->info.format);
        if (size != 0 && MayNeedBarrier(buffer, true)) {
            flush |= IsBufferAccessedSlow(buffer, region.bufferOffset, size, true, Stage::eCopy,
                                          Access::eTransferWrite);
        }
        bytes += size;
    }
    if (flush) {
        FlushBarriers();
    }
    const u32 zone = OpenTransferZone(bytes, kDownload);
    scheduler.CommandBuffer().copyImageToBuffer(
        image->backing->image.image, vk::ImageLayout::eTransferSrcOptimal, buffer->Handle(),
        static_cast<u32>(regions.size()), regions.data(), Dispatcher());
    CloseZone(zone);
    VideoCore::g_perf_stats.image_downloads.fetch_add(1, std::memory_order_relaxed);
    for (const vk::BufferImageCopy& region : regions) {
        AccessBuffer(buffer, region.bufferOffset, BufferImageCopySize(region, image->info.format),
                     Stage::eCopy, Access::eTransferWrite);
    }
}

// Works at two grains: 1024 counters for blocks of 256 KiB (1 << 18) and 256 counters for blocks
// of 32 MiB (1 << 25). The rings come round after 256 MiB and 8 GiB, so distant addresses share a
// counter, and a changed count means that a block may have been affected, not that it was. Without
// page_generations the region counters are not raised either.
void Runtime::BumpGenerations(const VideoCore::Image& image) {
    const u64 address = image.info.guest_address;
    const u64 size = image.info.guest_size;
    if (page_generations == nullptr || address == 0 || size == 0) {
        return;
    }
    Bump(page_generations, 1024, address, size, 18);
    if (region_generations != nullptr) {
        Bump(region_generations, 256, address, size, 25);
    }
}

// With lock false nothing is locked here, so the caller must keep others off the flags. The
// generations are raised after the mutex is released; their increments are atomic and do not need
// it.
void Runtime::FinishImageGpuUpdate(VideoCore::Image* image, u32 bits, bool lock) {
    bool was_current = false;
    bool now_current = false;
    const auto update = [&] {
        was_current = image->IsGpuCurrent();
        // The mask is applied last, so a CPU-dirty bit passed in bits is dropped as well.
        image->flags = (image->flags | bits) & ~VideoCore::kCpuDirtyBits;
        now_current = image->IsGpuCurrent();
    };
    if (lock) {
        std::scoped_lock guard{image->mutex};
        update();
    } else {
        update();
    }
    if (!was_current && now_current) {
        BumpGenerations(*image);
    }
}

void Runtime::MarkWrittenFrom(VideoCore::Image* src, VideoCore::Image* dst) {
    const bool was_current = dst->IsGpuCurrent();
    // GpuModified is only ever added: dst keeps its own bit even when src lacks it. No other flag
    // of src is carried over. The image mutex is not taken here.
    dst->flags = (dst->flags & ~VideoCore::kCpuDirtyBits) | (src->flags & VideoCore::GpuModified);
    if (!was_current && dst->IsGpuCurrent()) {
        BumpGenerations(*dst);
    }
}

} // namespace Vulkan
