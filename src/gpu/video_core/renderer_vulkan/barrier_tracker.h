// Vulkan::BarrierTracker: the half of the transfer runtime that decides
// synchronisation, as plain code over records.
//
// Within one submission (an epoch) every buffer range that recorded GPU work
// reads or writes is remembered with its stages and access: reads as a list
// of ranges, writes as up to 64 spans that also know to which stages and
// access a barrier has already made them visible. Before new work touches a
// range, IsBufferAccessedSlow queues the barriers it needs; Transit queues
// image layout transitions; BarrierPendingBufferWrites widens one global
// memory barrier. TakeBatch empties the queue into one dependency record
// and updates the records as if it had been recorded; the Runtime records
// it. ResetEpoch forgets everything at the end of a submission.
//
// Order for work that touches buffers: quick test and IsBufferAccessedSlow
// for each range, flush if anything was queued, record the command, then
// AccessBuffer for each range with the same masks.
#pragma once

#include <array>
#include <optional>
#include <deque>

#include "gpu/common/small_vector.h"
#include "gpu/shim/types.h"
#include "gpu/video_core/renderer_vulkan/interval_list.h"
#include "gpu/video_core/renderer_vulkan/vk_common.h"

namespace VideoCore {
class Buffer;
class Image;
struct SubresourceRange;
} // namespace VideoCore

namespace Vulkan {

/// Access bits a buffer write is recorded with (shader, attachment, transfer,
/// memory and transform-feedback writes).
inline constexpr u64 kTrackedWriteAccess = 0x2011540;
/// Access bits a buffer read is recorded with (index, vertex, uniform,
/// shader, attachment, transfer and memory reads).
inline constexpr u64 kTrackedReadAccess = 0x8aae;

class BarrierTracker {
public:
    struct WriteSpan {
        u64 begin;
        u64 end;
        u64 src_stages;
        u64 src_access;
        u64 visible_stages;
        u64 visible_access;

        bool operator==(const WriteSpan&) const = default;
    };

    struct BufferBarriers {
        VideoCore::Buffer* buffer = nullptr;
        /// Ranges read since a write-after-read barrier last covered them.
        IntervalList<Interval> reads;
        u64 read_stages = 0;
        /// Ranges known to lie inside reads; end 0 is an empty slot.
        std::array<Interval, 4> recent_reads{};
        u32 recent_read_next = 0;
        SmallVector<WriteSpan, 16> writes;
    };

    struct PendingBufferBarrier {
        VideoCore::Buffer* buffer = nullptr;
        u64 offset = 0;
        u64 size = 0;
        u64 src_stages = 0;
        u64 src_access = 0;
        u64 dst_stages = 0;
        u64 dst_access = 0;
        /// Orders new work after remembered writes.
        u8 after_write = 0;
        /// Orders a write after remembered reads (execution only).
        u8 after_read = 0;
    };

    /// What TakeBatch hands to the recorder, with the counts it made.
    struct Batch {
        SmallVector<vk::BufferMemoryBarrier2, 16> buffer_barriers;
        std::optional<vk::MemoryBarrier2> memory_barrier;
        SmallVector<vk::ImageMemoryBarrier2, 32> image_barriers;
        u64 raw = 0;
        u64 copy_or_clear = 0;
        u64 compute = 0;
        u64 graphics = 0;
        u64 war = 0;

        bool Empty() const {
            return buffer_barriers.empty() && !memory_barrier && image_barriers.empty();
        }
    };

    BarrierTracker() = default;
    BarrierTracker(const BarrierTracker&) = delete;
    BarrierTracker& operator=(const BarrierTracker&) = delete;

    /// Records that recorded GPU work reads and/or writes the range. A read
    /// of the buffer last used, inside a recently read range, is answered
    /// here; everything else goes the whole way.
    void AccessBuffer(VideoCore::Buffer* buffer, u64 offset, u64 size,
                      vk::PipelineStageFlags2 stages, vk::AccessFlags2 access) {
        const u64 access_bits = static_cast<VkAccessFlags2>(access);
        if (current != nullptr && current->buffer == buffer && read_cache_enabled && size != 0 &&
            (access_bits & kTrackedWriteAccess) == 0 && (access_bits & kTrackedReadAccess) != 0) {
            const u64 end = offset + size;
            for (const Interval& slot : current->recent_reads) {
                if (slot.end != 0 && slot.begin <= offset && end <= slot.end) {
                    ++read_cache_lookups;
                    ++read_cache_hits;
                    current->read_stages |= static_cast<VkPipelineStageFlags2>(stages);
                    return;
                }
            }
        }
        AccessBufferSlow(buffer, offset, size, stages, access);
    }
    void AccessBufferSlow(VideoCore::Buffer* buffer, u64 offset, u64 size,
                          vk::PipelineStageFlags2 stages, vk::AccessFlags2 access);
    /// Queues what an access of the range needs; true when it queued any.
    bool IsBufferAccessedSlow(VideoCore::Buffer* buffer, u64 offset, u64 size, bool is_write,
                              vk::PipelineStageFlags2 stages, vk::AccessFlags2 access);
    /// The quick test: false when IsBufferAccessedSlow would surely say no.
    bool MayNeedBarrier(const VideoCore::Buffer* buffer, bool is_write) const;
    /// Queues the image barriers that bring the image (or range) into the
    /// layout for the given use; true when it queued any.
    bool Transit(VideoCore::Image* image, vk::ImageLayout layout, vk::PipelineStageFlags2 stages,
                 vk::AccessFlags2 access, std::optional<VideoCore::SubresourceRange> range);
    /// Widens the global memory barrier so every remembered write becomes
    /// visible to these masks; true when any write needed it.
    bool BarrierPendingBufferWrites(vk::PipelineStageFlags2 stages, vk::AccessFlags2 access);
    /// Queues the layout change of an image the tracker does not follow (the
    /// presenter's frames), to be recorded with the next batch.
    void QueueImageBarrier(const vk::ImageMemoryBarrier2& barrier) {
        pending_image_barriers.push_back(barrier);
    }

    BufferBarriers* MakeCurrent(VideoCore::Buffer* buffer);
    BufferBarriers* FindResource(const VideoCore::Buffer* buffer);
    void AddPendingBarrier(const PendingBufferBarrier& barrier);
    void ApplyWriteOverlay(BufferBarriers& record, u64 begin, u64 end, bool is_write, u64 stages,
                           u64 access);

    /// Empties the queue into batch (barriers at or past a buffer's end left
    /// out, lengths clamped) and updates the records; false when nothing is
    /// left to record.
    bool TakeBatch(Batch& batch);
    /// The barrier that orders everything this epoch read or wrote before
    /// all later work; none when nothing was tracked.
    std::optional<vk::MemoryBarrier2> EndOfEpochBarrier() const;
    /// Forgets every record and the queue; the next epoch begins.
    void ResetEpoch();

    bool HasPendingBarriers() const {
        return !pending_buffer_barriers.empty() || memory_barrier_pending ||
               !pending_image_barriers.empty();
    }
    const std::deque<BufferBarriers>& Tracked() const {
        return tracked;
    }
    const SmallVector<PendingBufferBarrier, 16>& PendingBufferBarriers() const {
        return pending_buffer_barriers;
    }

    // Read directly by callers for the quick test and by the telemetry.
    u64 tracker_epoch = 1;
    u64 write_span_count = 0;
    u64 read_buffer_count = 0;
    bool read_cache_enabled = true;
    u64 read_cache_lookups = 0;
    u64 read_cache_hits = 0;
    /// The buffer cache's stream buffer: never tracked.
    VideoCore::Buffer* untracked_buffer = nullptr;
    u64 untracked_accesses = 0;

protected:
    // A deque: records handed out stay where they are while others are added.
    std::deque<BufferBarriers> tracked;
    BufferBarriers* current = nullptr;
    SmallVector<PendingBufferBarrier, 16> pending_buffer_barriers;
    SmallVector<vk::ImageMemoryBarrier2, 32> pending_image_barriers;
    bool memory_barrier_pending = false;
    struct {
        u64 src_stages = 0;
        u64 src_access = 0;
        u64 dst_stages = 0;
        u64 dst_access = 0;
    } pending_memory_barrier;
};

} // namespace Vulkan
