/*
 * Replaces a list-driven copy dispatch with buffer copy commands, in stages: check the three
 * descriptors, read the list, turn its entries into byte regions, group neighbouring regions into
 * batches, and record one copy command per batch. The stages hand their results on through one
 * static scratch object, so two calls must not overlap in time. The checks on descriptors, entries
 * and overlap are finished before the first command is recorded. Declines go through
 * DeclineCopyList, which counts and logs them, and the written ranges are reported to the caches
 * after the last batch.
 */
#include "gpu/video_core/renderer_vulkan/rasterizer/copy_shader_hle.h"

#include <vector>

#include "gpu/core/memory/memory_manager.h"
#include "gpu/shader_recompiler/info.h"
#include "gpu/shim/log.h"
#include "gpu/video_core/amdgpu/registers.h"
#include "gpu/video_core/buffer_cache/buffer_cache.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/compute_shortcut_ports.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/gpu_caches.h"
#include "gpu/video_core/renderer_vulkan/vk_runtime.h"

namespace Vulkan {
namespace {

constexpr u32 kCopyListStride = 12;

// Guest bytes are copied straight into an array of these, so the order and width of the fields are
// the list's own layout; the assertion below guards the total size.
struct CopyListEntry {
    u32 dst_index;
    u32 src_index;
    u32 count_minus_one;
};
static_assert(sizeof(CopyListEntry) == kCopyListStride);

/// One copy: offsets from each buffer's V# address, in bytes.
struct CopyListRegion {
    u64 src_offset;
    u64 dst_offset;
    u64 size;
};

/// Regions [first, end) and the lowest and highest byte they touch on
/// each side.
struct CopyListBatch {
    // Indices into the regions vector, with end exclusive. The low and high fields are byte
    // offsets from the V# addresses, and high is exclusive too.
    size_t first;
    size_t end;
    u64 src_low;
    u64 src_high;
    u64 dst_low;
    u64 dst_high;
};

/// Reused from call to call, so a dispatch allocates nothing once they grew.
struct CopyListScratch {
    std::vector<CopyListEntry> entries;
    std::vector<CopyListRegion> regions;
    std::vector<CopyListBatch> batches;
    std::vector<vk::BufferCopy> copies;
};

// One object for the whole process and without a lock: the reference handed out is overwritten by
// the next call.
CopyListScratch& CopyListScratchOf() {
    static CopyListScratch scratch;
    return scratch;
}

// Returns false in every case, so a caller can count, log and decline in one return statement. The
// value is whichever number failed the check, printed in hex.
bool DeclineCopyList(const char* why, u64 value) {
    ++CopyShaderHleStats().declined;
    LOG_WARNING(Render_Vulkan, "Copy-list shader {:#x}: {} ({:#x}); the shader runs instead",
                kCopyListShaderHash, why, value);
    return false;
}

/// Bytes a V# covers: max(stride, 1) × records.
u64 CopyListBufferBytes(const AmdGpu::Buffer& buffer) {
    return u64{std::max(buffer.Stride(), 1u)} * buffer.NumRecords();
}

// The mask plus one is the first address past guest memory, so a buffer that ends exactly there
// still fits. Offsets checked against the buffer's size then stay inside guest memory as well.
bool CopyListBufferFits(const AmdGpu::Buffer& buffer) {
    return buffer.BaseAddress() + CopyListBufferBytes(buffer) <= AmdGpu::BASE_ADDRESS_MASK + 1;
}

/// The list's n entries, read only when every byte is mapped and guest
/// memory holds their newest contents.
bool ReadCopyList(ComputeShortcutPorts& ports, u64 address, u64 n,
                  std::vector<CopyListEntry>& out) {
    // The caller has already capped n at 2^20 entries, so this is at most 12 MiB.
    const u64 bytes = n * kCopyListStride;
    if (ports.memory.ClampRangeSize(address, bytes) != bytes ||
        ports.caches.IsRegionGpuModified(address, bytes)) {
        return false;
    }
    out.resize(n);
    ports.memory.CopySparseMemory(address, out.data(), bytes);
    return true;
}

/// Groups the regions in order into batches whose spans stay within the window.
void BatchCopyList(const std::vector<CopyListRegion>& regions, std::vector<CopyListBatch>& out) {
    out.clear();
    // Only the latest batch is tried and the regions are not sorted, so list order is kept. A
    // region far from the latest batch opens a new one, even if it lies close to an earlier batch.
    for (size_t i = 0; i < regions.size(); ++i) {
        const CopyListRegion& r = regions[i];
        if (!out.empty()) {
            CopyListBatch& b = out.back();
            const u64 src_low = std::min(b.src_low, r.src_offset);
            const u64 src_high = std::max(b.src_high, r.src_offset + r.size);
            const u64 dst_low = std::min(b.dst_low, r.dst_offset);
            const u64 dst_high = std::max(b.dst_high, r.dst_offset + r.size);
            // Both spans must fit after widening. If a batch covers source bytes 0 to 16 MiB and
            // the next region covers 60 to 68 MiB, the span would be 68 MiB, so a new batch
            // starts.
            if (src_high - src_low <= kCopyBatchWindow && dst_high - dst_low <= kCopyBatchWindow) {
                b = {b.first, i + 1, src_low, src_high, dst_low, dst_high};
                continue;
            }
        }
        // No window test is needed here, because the caller has turned down any single region
        // larger than the window.
        out.push_back({i, i + 1, r.src_offset, r.src_offset + r.size, r.dst_offset,
                       r.dst_offset + r.size});
    }
}

bool ExecuteCopyShaderHLE(const Shader::Info& info, const AmdGpu::ComputeProgram& cs,
                          ComputeShortcutPorts& ports) {
    if (info.buffers.size() < 3) {
        return DeclineCopyList("fewer than three buffers", info.buffers.size());
    }
    const AmdGpu::Buffer list = info.buffers[0].GetSharp(info);
    const AmdGpu::Buffer src = info.buffers[1].GetSharp(info);
    const AmdGpu::Buffer dst = info.buffers[2].GetSharp(info);
    if (list.Stride() != kCopyListStride) {
        return DeclineCopyList("list stride is not 12", list.Stride());
    }
    const u32 stride = src.Stride();
    // One stride scales the indices of both buffers and the count, so the two must agree; 0 would
    // make every region empty.
    if (stride != dst.Stride() || stride == 0) {
        return DeclineCopyList("source and destination strides differ or are 0", stride);
    }
    const u64 n = cs.DimX();
    // Nothing to copy, but the dispatch still counts as replaced. This comes before the list is
    // read, so an empty dispatch does not depend on its address.
    if (n == 0) {
        return true;
    }
    if (n > list.NumRecords() || n > kMaxCopyListEntries || !CopyListBufferFits(list)) {
        return DeclineCopyList("more entries than the list holds", n);
    }
    if (!CopyListBufferFits(src) || !CopyListBufferFits(dst)) {
        return DeclineCopyList("a buffer passes the end of guest memory", src.BaseAddress());
    }
    CopyListScratch& scratch = CopyListScratchOf();
    if (!ReadCopyList(ports, list.BaseAddress(), n, scratch.entries)) {
        return DeclineCopyList("the list is unmapped or written by the GPU", list.BaseAddress());
    }
    const u64 src_bytes = CopyListBufferBytes(src);
    const u64 dst_bytes = CopyListBufferBytes(dst);
    scratch.regions.clear();
    scratch.regions.reserve(n);
    for (const CopyListEntry& entry : scratch.entries) {
        // With a stride of 16, the entry {4, 10, 7} copies 8 × 16 = 128 bytes from source offset
        // 160 to destination offset 64. Widening before the + 1 keeps a stored count of 0xFFFFFFFF
        // from wrapping to 0.
        const CopyListRegion region{u64{entry.src_index} * stride, u64{entry.dst_index} * stride,
                                    (u64{entry.count_minus_one} + 1) * stride};
        // An entry that ends exactly at the last record passes. The size limit also keeps each
        // batch's span within the window, so the casts to 32 bits below lose nothing.
        if (region.size > kCopyBatchWindow || region.src_offset + region.size > src_bytes ||
            region.dst_offset + region.size > dst_bytes) {
            return DeclineCopyList("an entry passes its buffers' records", region.src_offset);
        }
        scratch.regions.push_back(region);
    }
    BatchCopyList(scratch.regions, scratch.batches);
    // A copy command must not read what it writes.
    for (const CopyListBatch& b : scratch.batches) {
        const u64 src_low = src.BaseAddress() + b.src_low;
        const u64 dst_low = dst.BaseAddress() + b.dst_low;
        // The ranges are half-open, so a source that ends where the destination begins does not
        // overlap it. Whole spans are compared, so a destination lying in a gap between source
        // regions is declined too.
        if (src_low < dst.BaseAddress() + b.dst_high && dst_low < src.BaseAddress() + b.src_high) {
            return DeclineCopyList("source and destination overlap", src_low);
        }
    }
    CopyShaderHleCounters& stats = CopyShaderHleStats();
    for (const CopyListBatch& b : scratch.batches) {
        const u64 src_span = b.src_high - b.src_low;
        const u64 dst_span = b.dst_high - b.dst_low;
        const auto [src_buffer, src_base] = ports.caches.ObtainBufferWithFlags(
            src.BaseAddress() + b.src_low, static_cast<u32>(src_span),
            VideoCore::ObtainBufferFlags::None);
        const auto [dst_buffer, dst_base] = ports.caches.ObtainBufferWithFlags(
            dst.BaseAddress() + b.dst_low, static_cast<u32>(dst_span),
            VideoCore::ObtainBufferFlags::SkipStream);
        if (src_buffer == nullptr || dst_buffer == nullptr) {
            return DeclineCopyList("the buffer cache refused a range", src.BaseAddress() + b.src_low);
        }
        scratch.copies.clear();
        for (size_t i = b.first; i < b.end; ++i) {
            const CopyListRegion& r = scratch.regions[i];
            // The buffer was obtained from the batch's lowest byte, so offsets are rebased to it:
            // with src_base 256, src_low 96 and a region at 160, the copy reads at 320.
            scratch.copies.push_back({src_base + (r.src_offset - b.src_low),
                                      dst_base + (r.dst_offset - b.dst_low), r.size});
            stats.bytes += r.size;
        }
        ports.runtime.CopyBuffer(src_buffer, dst_buffer, scratch.copies);
        stats.isolated += b.end - b.first == 1 ? 1 : 0;
    }
    // Marked region by region rather than by batch span, so the gaps between entries are not
    // reported as written by the GPU.
    for (const CopyListRegion& r : scratch.regions) {
        ports.caches.MarkRegionAsGpuModified(dst.BaseAddress() + r.dst_offset, r.size);
    }
    stats.count += n;
    return true;
}

} // namespace

CopyShaderHleCounters& CopyShaderHleStats() {
    static CopyShaderHleCounters counters;
    return counters;
}

// A different hash returns false without counting a decline, so the caller can go on to the other
// shortcuts.
bool ExecuteShaderHLE(const Shader::Info& info, const AmdGpu::ComputeProgram& cs,
                      ComputeShortcutPorts& ports) {
    if (info.pgm_hash == kCopyListShaderHash) {
        return ExecuteCopyShaderHLE(info, cs, ports);
    }
    return false;
}

} // namespace Vulkan
