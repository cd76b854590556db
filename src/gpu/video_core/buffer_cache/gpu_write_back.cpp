// Bringing bytes that GPU work wrote through buffers back to guest memory:
// copies from the arenas into held host-cached staging, submitted with the
// next submission (or when needed), and written to guest memory once the GPU
// passed their tick. A fence either
// waits for them at once (ReadBackGpuWrites) or lets the command processor
// go on and lands them later (StartReadBackGpuWrites, LandGpuWrites).
#include "gpu/video_core/buffer_cache/buffer_cache.h"

#include <algorithm>

#include "gpu/shim/log.h"
#include "gpu/video_core/renderer_vulkan/vk_master_semaphore.h"
#include "gpu/video_core/renderer_vulkan/vk_runtime.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"
#include "gpu/video_core/skipcache/framework.h"

namespace VideoCore {

namespace {

/// Staging bytes of one batch of a fence's write-back.
constexpr u64 kWriteBackBatchBytes = u64{16} << 20;

} // namespace

void BufferCache::RecordWriteBack(WriteBack& write_back, std::vector<ArenaCopies> groups,
                                  u64 total) {
    ++counters.readbacks;
    // Held until landed: the ring must not hand these bytes out again
    // between the GPU's copy and the guest write.
    const Vulkan::StagingBufferRef staging =
        runtime.GetStagingBufferPool().Request(total, MemoryType::HostCached, 16, true);
    for (ArenaCopies& group : groups) {
        for (vk::BufferCopy& copy : group.copies) {
            copy.dstOffset += staging.offset;
        }
        runtime.CopyBuffer(group.arena, staging.buffer,
                           {group.copies.data(), group.copies.size()});
    }
    write_back.batches.push_back({staging, std::move(groups)});
}

void BufferCache::LandWriteBack(const WriteBack& write_back) {
    if (!scheduler.IsSubmitted(write_back.tick)) {
        // Not submitted since (by a flip's frame, say): submitted now.
        scheduler.Flush(Vulkan::Scheduler::FlushReason::Readback);
    }
    if (!scheduler.MasterSemaphore()->Wait(write_back.tick)) {
        LOG_ERROR(Render_Vulkan, "GPU wait for a readback of GPU-written buffers failed");
    }
    for (const WriteBackBatch& batch : write_back.batches) {
        const Vulkan::StagingBufferRef& staging = batch.staging;
        staging.buffer->Invalidate(staging.offset, staging.size);
        for (const ArenaCopies& group : batch.groups) {
            for (const vk::BufferCopy& copy : group.copies) {
                const u64 address = group.arena->CpuAddr() + copy.srcOffset;
                const u8* bytes = staging.mapped_data + (copy.dstOffset - staging.offset);
                if (!port.Write(address, bytes, copy.size)) {
                    LOG_WARNING(Render_Vulkan, "Readback of {:#x} + {:#x} hit unbacked memory",
                                address, copy.size);
                }
            }
        }
        runtime.GetStagingBufferPool().FreeDeferred(staging);
    }
    Skipcache::Framework::Instance().memory_generation.fetch_add(1, std::memory_order_relaxed);
}

void BufferCache::WriteBackCopies(std::vector<ArenaCopies> groups, u64 total) {
    WriteBack write_back;
    RecordWriteBack(write_back, std::move(groups), total);
    write_back.tick = scheduler.CurrentTick();
    LandWriteBack(write_back);
}

void BufferCache::ReadBackGpuWrites() {
    if (StartReadBackGpuWrites()) {
        LandGpuWrites();
    }
}

bool BufferCache::StartReadBackGpuWrites() {
    if (options.readbacks_mode != 1) {
        return false;
    }
    LandGpuWrites();
    if (options.readback_offload) {
        AwaitWindowsAndMergeReturns(0, kTrackedAddressLimit);
    }
    if (gpu_written_ranges.empty()) {
        return false;
    }
    // Pieces of one arena and at most one batch each, taken before the
    // collection below changes the set.
    struct Piece {
        Buffer* arena;
        u64 begin;
        u64 end;
    };
    std::vector<Piece> pieces;
    for (const auto& [begin, range_end] : gpu_written_ranges.Ranges()) {
        const u64 end = std::min(range_end, kTrackedAddressLimit);
        for (u64 at = begin; at < end;) {
            Buffer* arena = arena_table[ArenaPage(at)];
            u64 stop = std::min(end, at + kWriteBackBatchBytes);
            if (arena != nullptr) {
                stop = std::min(stop, arena->CpuAddr() + arena->SizeBytes());
                pieces.push_back({arena, at, stop});
            } else {
                // No arena holds it: no GPU bytes to bring back.
                stop = std::min(stop, (ArenaPage(at) + 1) << arena_bits);
                pieces.push_back({nullptr, at, stop});
            }
            at = stop;
        }
    }
    WriteBack write_back;
    std::vector<ArenaCopies> groups;
    u64 total = 0;
    const auto end_batch = [&] {
        if (total != 0) {
            RecordWriteBack(write_back, std::move(groups), total);
        }
        groups.clear();
        total = 0;
    };
    for (const auto& [arena, begin, end] : pieces) {
        if (arena == nullptr) {
            gpu_written_ranges.Subtract(begin, end);
            continue;
        }
        write_back.settle.emplace_back(begin, end - begin);
        ArenaCopies group{arena, {}};
        const u64 bytes = CollectDownloads(*arena, begin, end - begin, group.copies);
        // Bytes of the piece on pages that are not GPU-modified are current
        // in guest memory already.
        gpu_written_ranges.Subtract(begin, end);
        if (bytes != 0) {
            for (vk::BufferCopy& copy : group.copies) {
                copy.dstOffset += total;
            }
            total += bytes;
            groups.push_back(std::move(group));
        }
        if (total >= kWriteBackBatchBytes) {
            end_batch();
        }
    }
    end_batch();
    if (write_back.batches.empty()) {
        // No page of the pieces is GPU-modified any more: nothing to wait for.
        SettleWriteBack(write_back);
        return false;
    }
    // Submitted with whatever is recorded next (a flip's frame) or when landed.
    write_back.tick = scheduler.CurrentTick();
    gpu_writes_in_flight = std::move(write_back);
    return true;
}

void BufferCache::LandGpuWrites() {
    if (!gpu_writes_in_flight) {
        return;
    }
    const WriteBack write_back = std::move(*gpu_writes_in_flight);
    gpu_writes_in_flight.reset();
    {
        // Guest memory is written without the copy scope held, as uploads read it.
        CopyScopeRelease release{port};
        LandWriteBack(write_back);
    }
    SettleWriteBack(write_back);
}

void BufferCache::SettleWriteBack(const WriteBack& write_back) {
    // Pages are settled once every piece landed: a page shared by two pieces
    // keeps its GPU-modified bit until the second one wrote its bytes.
    for (const auto& [begin, size] : write_back.settle) {
        SettleAfterReadback(begin, size, false);
    }
}

} // namespace VideoCore
