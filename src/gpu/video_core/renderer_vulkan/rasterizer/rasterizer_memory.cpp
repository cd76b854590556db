// DMA packets (fills, copies, GDS reads) and the guest-memory interface:
// the GPU-mapped ranges and the CPU write and read notifications.
//
// DMA runs on the command-processor thread. A range the GPU holds newer
// data for is filled or copied on the GPU through the caches' buffers;
// otherwise the CPU writes guest memory through the memory front's checked
// calls. Bad ranges (unaligned, unmapped, past the 64 KiB GDS, a source the
// game made inaccessible) are clipped or skipped with a warning; they never
// stop the process.
#include <algorithm>
#include <cstring>
#include <vector>

#include "gpu/core/memory/address_space.h"
#include "gpu/core/memory/memory_manager.h"
#include "gpu/shim/log.h"
#include "gpu/video_core/buffer_cache/buffer.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/guest_dma.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer.h"
#include "gpu/video_core/renderer_vulkan/vk_runtime.h"
#include "gpu/video_core/skipcache/framework.h"

namespace Vulkan {
namespace {

/// Clips a GDS range to the buffer; false when nothing is left.
bool ClipToGds(u64 offset, u32& bytes, const char* what) {
    if (offset >= GpuCaches::kGdsSize) {
        LOG_WARNING(Render_Vulkan, "{} at GDS offset {:#x} lies past the GDS; skipped", what,
                    offset);
        return false;
    }
    if (offset + bytes > GpuCaches::kGdsSize) {
        LOG_WARNING(Render_Vulkan, "{} of {:#x} bytes at GDS offset {:#x} clipped to the GDS",
                    what, bytes, offset);
        bytes = static_cast<u32>(GpuCaches::kGdsSize - offset);
    }
    return bytes != 0;
}

void BumpMeta() {
    VideoCore::Skipcache::Framework::Instance().metadata_change_counter.fetch_add(
        1, std::memory_order_relaxed);
}

void BumpMemory() {
    VideoCore::Skipcache::Framework::Instance().memory_generation.fetch_add(
        1, std::memory_order_relaxed);
}

} // namespace

void Rasterizer::FillBuffer(u64 address, u32 bytes, u32 value, bool is_gds) {
    if ((address & 3) != 0 || (bytes & 3) != 0) {
        LOG_WARNING(Render_Vulkan,
                    "DMA fill at {:#x} of {:#x} bytes is not 4-byte aligned; the aligned words "
                    "are filled",
                    address, bytes);
        const u64 start = (address + 3) & ~u64{3};
        const u64 end = (address + bytes) & ~u64{3};
        if (end <= start) {
            return;
        }
        bytes = static_cast<u32>(end - start);
        address = start;
    }
    if (bytes == 0) {
        return;
    }
    if (is_gds) {
        if (ClipToGds(address, bytes, "DMA fill")) {
            runtime.FillBuffer(&caches->GdsBuffer(), address, bytes, value);
        }
        return;
    }
    // A fill of a metadata surface is a fast clear of every slice.
    if (u32* pending = caches->PendingClears(address); pending != nullptr && *pending != ~0u) {
        *pending = ~0u;
        BumpMeta();
    }
    if (caches->IsRegionGpuModified(address, bytes)) {
        // The fill writes every byte of the range: images hold none of them
        // from now on, and nothing there needs writing back first.
        caches->InvalidateImagesFromGpu(address, bytes);
        const auto [buffer, offset] = caches->ObtainBuffer(address, bytes, true);
        if (buffer != nullptr) {
            runtime.FillBuffer(buffer, offset, bytes, value);
            return;
        }
    }
    caches->DrainCopyLane();
    BeforeCpWrite(address, bytes);
    if (!VideoCore::CpuFill(*memory, address, bytes, value)) {
        LOG_WARNING(Render_Vulkan, "DMA fill of unmapped guest range {:#x}+{:#x} skipped", address,
                    bytes);
    }
}

void Rasterizer::CopyBuffer(u64 dst, u64 src, u32 bytes, bool dst_gds, bool src_gds) {
    if (bytes == 0) {
        return;
    }
    if (dst_gds && !ClipToGds(dst, bytes, "DMA copy")) {
        return;
    }
    if (src_gds && !ClipToGds(src, bytes, "DMA copy")) {
        return;
    }
    // The game's protection of the source holds for the GPU's reads as for
    // its own: memory it made inaccessible is not read, from guest memory
    // or from what the caches hold of it.
    if (!src_gds && memory->ClampRangeSize(src, bytes) == bytes &&
        !Core::AddressSpace::GuestAllows(src, bytes, Core::MemoryPermission::Read)) {
        LOG_WARNING(Render_Vulkan,
                    "DMA copy {:#x} -> {:#x} of {:#x} bytes reads memory the game made "
                    "inaccessible; skipped",
                    src, dst, bytes);
        return;
    }
    // The copy reads the source's newest bytes, whichever writer holds them:
    // an image's draw is written back first, whether the copy then runs on
    // the GPU or the CPU, and wherever in the image the source starts.
    if (!src_gds) {
        caches->LandImagesBeforeRead(src, bytes);
    }
    const bool gpu_path = dst_gds || caches->IsRegionGpuModified(dst, bytes) || src_gds ||
                          caches->IsRegionGpuModified(src, bytes) || caches->HasImageAt(src, bytes);
    if (!gpu_path) {
        caches->DrainCopyLane();
        BeforeCpWrite(dst, bytes);
        if (!VideoCore::CpuCopy(*memory, dst, src, bytes)) {
            LOG_WARNING(Render_Vulkan,
                        "DMA copy {:#x} -> {:#x} of {:#x} bytes touches unmapped guest memory; "
                        "skipped",
                        src, dst, bytes);
        }
        return;
    }
    if (!dst_gds) {
        caches->InvalidateImagesFromGpu(dst, bytes);
    }
    VideoCore::Buffer* source = nullptr;
    u64 source_offset = src;
    if (src_gds) {
        source = &caches->GdsBuffer();
    } else {
        std::tie(source, source_offset) = caches->ObtainBuffer(src, bytes, false);
    }
    VideoCore::Buffer* destination = nullptr;
    u64 destination_offset = dst;
    if (dst_gds) {
        destination = &caches->GdsBuffer();
    } else {
        std::tie(destination, destination_offset) = caches->ObtainBuffer(dst, bytes, true);
    }
    if (source == nullptr || destination == nullptr) {
        LOG_WARNING(Render_Vulkan, "DMA copy {:#x} -> {:#x}: no buffer for a side; skipped", src,
                    dst);
        return;
    }
    if (source == destination && source_offset < destination_offset + bytes &&
        destination_offset < source_offset + bytes) {
        // One buffer cannot be copied onto an overlapping part of itself.
        LOG_WARNING(Render_Vulkan, "DMA copy {:#x} -> {:#x} of {:#x} bytes overlaps in one buffer; "
                    "skipped",
                    src, dst, bytes);
        return;
    }
    const vk::BufferCopy region{source_offset, destination_offset, bytes};
    runtime.CopyBuffer(source, destination, {&region, 1});
}

u32 Rasterizer::ReadDataFromGds(u32 offset) {
    if (offset > GpuCaches::kGdsSize - 4 || (offset & 3) != 0) {
        LOG_WARNING(Render_Vulkan, "GDS read at {:#x} lies outside the GDS words; reads 0", offset);
        return 0;
    }
    const std::span<u8> gds = caches->GdsBuffer().Mapped();
    if (gds.size() < offset + 4u) {
        return 0;
    }
    u32 value = 0;
    std::memcpy(&value, gds.data() + offset, sizeof(value));
    return value;
}

bool Rasterizer::TryCpWriteBacking(u64 address, const void* data, u32 bytes) {
    BeforeCpWrite(address, bytes);
    return memory->TryWriteBacking(address, data, bytes);
}

void Rasterizer::BeforeCpWrite(u64 address, u64 size) {
    // The command processor writes through the backing, where no store
    // traps: a watched page would otherwise keep its cached bytes, and GPU
    // bytes of the range read back at a later fence would land over the
    // write. Told before the write, as a trap tells before the store
    // retries, so that GPU bytes come back underneath it.
    if (size != 0 && (caches->IsWatched(address, size) || caches->IsRegionGpuModified(address, size))) {
        InvalidateRange(address, size, OnCommandProcessorThread());
    }
}

void Rasterizer::RegisterMemory(u64 address, u64 size) {
    caches->OnGpuMap(address, size);
}

void Rasterizer::MapMemory(u64 address, u64 size) {
    mapped_ranges.Map(address, size);
}

void Rasterizer::UnmapMemory(u64 address, u64 size) {
    caches->DropGpuModified(address, size);
    caches->UnmapImages(address, size);
    caches->OnGpuUnmap(address, size);
    mapped_ranges.Unmap(address, size);
    BumpMemory();
}

bool Rasterizer::IsMapped(u64 address, u64 size) {
    return mapped_ranges.IsMapped(address, size, OnCommandProcessorThread());
}

bool Rasterizer::IsMappedWorker(u64 address, u64 size) {
    return mapped_ranges.IsMapped(address, size, false);
}

bool Rasterizer::QueryMappedRange(u64 address, u64& start, u64& end) const {
    return mapped_ranges.Query(address, start, end);
}

void Rasterizer::InvalidateMemory(u64 address, u64 size, bool on_cp_thread) {
    InvalidateRange(address, size, on_cp_thread);
}

bool Rasterizer::InvalidateRange(u64 address, u64 size, bool on_cp_thread) {
    if (!IsMapped(address, size)) {
        return false;
    }
    caches->LandImagesBeforeWrite(address, size, on_cp_thread);
    caches->InvalidateBuffers(address, size, on_cp_thread);
    caches->InvalidateImages(address, size);
    BumpMemory();
    return true;
}

void Rasterizer::PrepareGpuRead(u64 address, u64 size) {
    // Off the command processor the caches are not this thread's to use.
    // Buffer bytes first: an image holds bytes newer than memory only where
    // no buffer wrote after it, and its write-back lands over older ones.
    if (OnCommandProcessorThread()) {
        caches->ReadBuffersForGpu(address, size);
        caches->LandImagesBeforeRead(address, size);
    }
}

bool Rasterizer::ReadMemory(u64 address, u64 size, bool on_cp_thread) {
    if (!IsMapped(address, size)) {
        return false;
    }
    caches->ReadBuffers(address, size, on_cp_thread);
    BumpMemory();
    return true;
}

} // namespace Vulkan
