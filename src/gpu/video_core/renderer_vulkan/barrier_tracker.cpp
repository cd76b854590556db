/*
 * Tracks which byte ranges of each buffer were written or read since the last ResetEpoch and
 * derives the barriers that later accesses need. IsBufferAccessedSlow, BarrierPendingBufferWrites
 * and Transit queue barriers; TakeBatch turns the queues into Vulkan structures and updates the
 * buffer ranges to match. AccessBufferSlow records an access and must follow the batch that guards
 * it, since TakeBatch applies its barriers to whatever ranges exist at that moment. Each buffer
 * carries the index and epoch of its record, so a new epoch makes all records stale at once.
 * EndOfEpochBarrier has to be asked before ResetEpoch clears the records.
 */
#include "gpu/video_core/renderer_vulkan/barrier_tracker.h"

#include <algorithm>

#include "gpu/shim/assert.h"
#include "gpu/shim/front/perf_stats.h"
#include "gpu/video_core/buffer_cache/buffer.h"
#include "gpu/video_core/texture_cache/image.h"

namespace Vulkan {

namespace {

// Limit for one buffer's record; beyond it ApplyWriteOverlay folds the spans into one.
constexpr u64 kMaxWriteSpans = 64;
// Only sorts barriers for the batch's counters and has no effect on the barriers themselves.
constexpr u64 kCopyOrClearStages = 0x900000000ull;

u64 Bits(vk::PipelineStageFlags2 flags) {
    return static_cast<u64>(static_cast<VkPipelineStageFlags2>(flags));
}

u64 Bits(vk::AccessFlags2 flags) {
    return static_cast<u64>(static_cast<VkAccessFlags2>(flags));
}

/// True when stages or access has a bit the span is not yet visible to.
bool NotVisible(const BarrierTracker::WriteSpan& span, u64 stages, u64 access) {
    // One missing bit in either mask is enough: a span visible to compute shader reads still needs
    // a barrier before a compute shader write.
    return (stages & ~span.visible_stages) != 0 || (access & ~span.visible_access) != 0;
}

} // namespace

// The index stored in the buffer means something only while its epoch matches; after a reset it
// may point past the end of the table or at another buffer's record.
BarrierTracker::BufferBarriers* BarrierTracker::FindResource(const VideoCore::Buffer* buffer) {
    if (buffer->tracking_epoch != tracker_epoch) {
        return nullptr;
    }
    return &tracked[buffer->tracking_index];
}

BarrierTracker::BufferBarriers* BarrierTracker::MakeCurrent(VideoCore::Buffer* buffer) {
    // The same buffer again: the record of this epoch is at hand.
    if (current != nullptr && current->buffer == buffer) {
        return current;
    }
    BufferBarriers* record = FindResource(buffer);
    if (record == nullptr) {
        // The index is taken before the record is appended, so it is the new record's position.
        buffer->tracking_index = static_cast<u32>(tracked.size());
        buffer->tracking_epoch = tracker_epoch;
        record = &tracked.emplace_back();
        record->buffer = buffer;
    }
    current = record;
    return record;
}

// A cheap filter that may answer true without need, but answers false only when the records hold
// nothing to wait for. The untracked buffer is always false because its accesses are never
// recorded.
bool BarrierTracker::MayNeedBarrier(const VideoCore::Buffer* buffer, bool is_write) const {
    if (buffer == untracked_buffer || buffer->tracking_epoch != tracker_epoch) {
        return false;
    }
    if (!is_write) {
        // A read conflicts only with earlier writes, so the buffer itself must have been written
        // in this epoch.
        return write_span_count != 0 && buffer->last_write_epoch == tracker_epoch;
    }
    // Both counters span all tracked buffers, so a write to one buffer can get true because of
    // another. The range check in IsBufferAccessedSlow settles it.
    return write_span_count != 0 || read_buffer_count != 0;
}

void BarrierTracker::AccessBufferSlow(VideoCore::Buffer* buffer, u64 offset, u64 size,
                                      vk::PipelineStageFlags2 stage_flags,
                                      vk::AccessFlags2 access_flags) {
    if (size == 0) {
        return;
    }
    const u64 stages = Bits(stage_flags);
    const u64 access = Bits(access_flags);
    if (buffer == untracked_buffer) {
        ASSERT_MSG((access & kTrackedWriteAccess) == 0, "Write reported for the untracked buffer");
        ++untracked_accesses;
        return;
    }
    BufferBarriers& record = *MakeCurrent(buffer);
    const u64 end = offset + size;
    if ((access & kTrackedWriteAccess) != 0) {
        buffer->last_write_epoch = tracker_epoch;
        // Only the write bits are kept as the span's source access. An access that also reads goes
        // on to the part below and is recorded in both lists.
        ApplyWriteOverlay(record, offset, end, true, stages, access & kTrackedWriteAccess);
    }
    if ((access & kTrackedReadAccess) == 0) {
        return;
    }
    if (read_cache_enabled) {
        ++read_cache_lookups;
        // A read that lies inside a recently recorded one adds no new range: after [0, 256), a
        // read of [64, 128) only has to add its stages. An end of 0 marks an unused slot.
        for (const Interval& slot : record.recent_reads) {
            if (slot.end != 0 && slot.begin <= offset && end <= slot.end) {
                ++read_cache_hits;
                record.read_stages |= stages;
                return;
            }
        }
        // The four slots are replaced in turn. Filling one before the range reaches the read list
        // is fine, because the range is either found there just below or added after.
        Interval& next = record.recent_reads[record.recent_read_next++ % 4];
        const auto found = record.reads.FirstEndingAfter(offset);
        next = Interval{offset, end};
        if (found != record.reads.end() && found->begin <= offset && end <= found->end) {
            ++read_cache_hits;
            record.read_stages |= stages;
            return;
        }
    }
    const bool was_empty = record.reads.empty();
    record.reads.Add(Interval{offset, end});
    record.read_stages |= stages;
    // Counts buffers with reads, not reads, so it rises only when the list goes from empty to
    // filled.
    if (was_empty && !record.reads.empty()) {
        ++read_buffer_count;
    }
}

// Rebuilds the span list around [begin, end). For a write, the overlapped parts are cut out and
// replaced by a new span that is visible to nothing yet. Otherwise a barrier has covered the
// range, and the overlapped parts keep their source while gaining the given stages and access as
// visible. Parts outside the range keep their masks in both cases: a barrier on [64, 128) splits a
// span [0, 256) into three.
void BarrierTracker::ApplyWriteOverlay(BufferBarriers& record, u64 begin, u64 end, bool is_write,
                                       u64 stages, u64 access) {
    // Spans do not overlap, so 64 of them grow to at most 66: one head and one tail can be cut
    // off, and a write that cuts a single span in two also adds its own.
    SmallVector<WriteSpan, 68> spans;
    u64 new_src_stages = stages;
    u64 new_src_access = access;
    for (const WriteSpan& s : record.writes) {
        if (s.end <= begin || s.begin >= end) {
            spans.push_back(s);
            continue;
        }
        if (s.begin < begin) {
            spans.push_back(
                {s.begin, begin, s.src_stages, s.src_access, s.visible_stages, s.visible_access});
        }
        if (is_write) {
            // The new write waits for every overlapped write not yet visible
            // to it, so a later reader waits for both.
            if (NotVisible(s, stages, access)) {
                new_src_stages |= s.src_stages;
                new_src_access |= s.src_access;
            }
        } else {
            spans.push_back({std::max(s.begin, begin), std::min(s.end, end), s.src_stages,
                             s.src_access, s.visible_stages | stages, s.visible_access | access});
        }
        if (end < s.end) {
            spans.push_back(
                {end, s.end, s.src_stages, s.src_access, s.visible_stages, s.visible_access});
        }
    }
    if (is_write) {
        const auto joins = [&](const WriteSpan& w) {
            return w.visible_stages == 0 && w.visible_access == 0 &&
                   w.src_stages == new_src_stages && w.src_access == new_src_access &&
                   (w.end == begin || w.begin == end);
        };
        // Adjacent writes with equal sources grow one span instead of adding more: [0, 64)
        // followed by [64, 128) becomes [0, 128). The neighbour must still be visible to nothing,
        // or the new bytes would inherit visibility they do not have.
        const auto found = std::find_if(spans.begin(), spans.end(), joins);
        if (found != spans.end()) {
            found->begin = std::min(begin, found->begin);
            found->end = std::max(end, found->end);
        } else {
            spans.push_back({begin, end, new_src_stages, new_src_access, 0, 0});
        }
    }
    const u64 old_count = record.writes.size();
    if (spans.size() <= kMaxWriteSpans) {
        record.writes.clear();
        for (const WriteSpan& s : spans) {
            record.writes.push_back(s);
        }
    } else {
        // Too many spans: one conservative span over the whole extent.
        WriteSpan all{~u64{0}, 0, 0, 0, ~u64{0}, ~u64{0}};
        // Sources are united and visibility is intersected, so the merged span may ask for a
        // barrier that is not needed but does not hide one that is. The start values are neutral
        // for min and for the bitwise AND.
        for (const WriteSpan& s : spans) {
            all.begin = std::min(all.begin, s.begin);
            all.end = std::max(all.end, s.end);
            all.src_stages |= s.src_stages;
            all.src_access |= s.src_access;
            all.visible_stages &= s.visible_stages;
            all.visible_access &= s.visible_access;
        }
        record.writes.clear();
        record.writes.push_back(all);
    }
    // Keeps the total over all records in step with this one: a total of 10 with this record going
    // from 3 spans to 1 becomes 8.
    write_span_count = write_span_count + record.writes.size() - old_count;
}

bool BarrierTracker::IsBufferAccessedSlow(VideoCore::Buffer* buffer, u64 offset, u64 size,
                                          bool is_write, vk::PipelineStageFlags2 stage_flags,
                                          vk::AccessFlags2 access_flags) {
    // Only queues barriers and leaves the record untouched; visibility changes when TakeBatch
    // runs. A buffer without a record in this epoch has nothing to wait for.
    BufferBarriers* record = FindResource(buffer);
    if (record == nullptr) {
        return false;
    }
    const u64 stages = Bits(stage_flags);
    const u64 access = Bits(access_flags);
    const u64 end = offset + size;
    bool queued = false;
    for (const WriteSpan& s : record->writes) {
        if (s.end > offset && s.begin < end && NotVisible(s, stages, access)) {
            // The barrier covers the whole span, not only the overlap.
            AddPendingBarrier({buffer, s.begin, s.end - s.begin, s.src_stages, s.src_access, stages,
                               access, 1, 0});
            queued = true;
        }
    }
    // A write after a read has no data to make visible, so both access masks stay 0. The source
    // stages are those of all reads recorded for the buffer, not just the overlapping ones.
    if (is_write && offset < end && !record->reads.empty()) {
        const auto found = record->reads.FirstEndingAfter(offset);
        if (found != record->reads.end() && found->begin < end) {
            // Execution dependency only, over exactly the requested range.
            AddPendingBarrier({buffer, offset, size, record->read_stages, 0, stages, 0, 0, 1});
            queued = true;
        }
    }
    return queued;
}

// Requests for exactly the same range share one barrier with united masks. Since write barriers
// cover whole spans, several accesses inside one span end up here as a single entry. Ranges that
// merely overlap stay separate.
void BarrierTracker::AddPendingBarrier(const PendingBufferBarrier& barrier) {
    for (PendingBufferBarrier& p : pending_buffer_barriers) {
        if (p.buffer == barrier.buffer && p.offset == barrier.offset && p.size == barrier.size) {
            p.src_stages |= barrier.src_stages;
            p.src_access |= barrier.src_access;
            p.dst_stages |= barrier.dst_stages;
            p.dst_access |= barrier.dst_access;
            p.after_write |= barrier.after_write;
            p.after_read |= barrier.after_read;
            return;
        }
    }
    pending_buffer_barriers.push_back(barrier);
}

// Queues one global memory barrier in place of a barrier for each buffer range. Writes already
// visible to the given stages and access add nothing to it, and repeated calls before TakeBatch
// widen the same barrier.
bool BarrierTracker::BarrierPendingBufferWrites(vk::PipelineStageFlags2 stage_flags,
                                                vk::AccessFlags2 access_flags) {
    if (write_span_count == 0 || tracked.empty()) {
        return false;
    }
    const u64 stages = Bits(stage_flags);
    const u64 access = Bits(access_flags);
    bool widened = false;
    for (const BufferBarriers& record : tracked) {
        for (const WriteSpan& s : record.writes) {
            if (NotVisible(s, stages, access)) {
                memory_barrier_pending = true;
                pending_memory_barrier.src_stages |= s.src_stages;
                pending_memory_barrier.src_access |= s.src_access;
                pending_memory_barrier.dst_stages |= stages;
                pending_memory_barrier.dst_access |= access;
                widened = true;
            }
        }
    }
    return widened;
}

bool BarrierTracker::Transit(VideoCore::Image* image, vk::ImageLayout layout,
                             vk::PipelineStageFlags2 stages, vk::AccessFlags2 access,
                             std::optional<VideoCore::SubresourceRange> range) {
    VideoCore::Image::BackingImage& backing = *image->backing;
    if (!range) {
        for (const vk::ImageMemoryBarrier2& pending : pending_image_barriers) {
            if (pending.image == backing.image.image && pending.newLayout == layout) {
                return false;
            }
        }
    }
    const u64 key = range ? range->Pack() : VideoCore::kWholeImageRangeKey;
    // Repeats a request remembered as needing no barrier, valid only while the two stamps agree
    // and layout, access and stages all match. The range may differ from the remembered one only
    // if that was 0 or the whole image and no subresource has a separate state.
    if (backing.noop_stamp == backing.state_stamp && backing.noop_layout == layout &&
        backing.noop_access == access && backing.noop_stage == stages &&
        (backing.noop_range == key ||
         ((backing.noop_range == 0 || backing.noop_range == VideoCore::kWholeImageRangeKey) &&
          backing.subresource_states.empty()))) {
        return false;
    }
    const std::size_t before = pending_image_barriers.size();
    image->GetBarriersSlow(pending_image_barriers, layout, access, stages, range);
    // GetBarriersSlow appends to the pending list, so an unchanged size means the image needed no
    // transition.
    if (pending_image_barriers.size() == before) {
        return false;
    }
    VideoCore::g_perf_stats.barrier_transits.fetch_add(1, std::memory_order_relaxed);
    return true;
}

bool BarrierTracker::TakeBatch(Batch& batch) {
    for (const PendingBufferBarrier& p : pending_buffer_barriers) {
        const u64 buffer_size = p.buffer->SizeBytes();
        // Vulkan requires the range to lie inside the buffer, so it is clamped: offset 192 and
        // size 128 in a 256-byte buffer give a length of 64. A range that starts at or past the
        // end sends no barrier.
        if (p.offset < buffer_size) {
            const u64 length = std::min(buffer_size - p.offset, p.size);
            if (length != 0) {
                batch.buffer_barriers.push_back(vk::BufferMemoryBarrier2{
                    .srcStageMask = vk::PipelineStageFlags2{p.src_stages},
                    .srcAccessMask = vk::AccessFlags2{p.src_access},
                    .dstStageMask = vk::PipelineStageFlags2{p.dst_stages},
                    .dstAccessMask = vk::AccessFlags2{p.dst_access},
                    .srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
                    .dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
                    .buffer = p.buffer->Handle(),
                    .offset = p.offset,
                    .size = length,
                });
                // A barrier that serves both a write and a read dependency is counted as raw only,
                // while one raw barrier can count under several stage groups.
                if (p.after_write == 1) {
                    ++batch.raw;
                    batch.copy_or_clear += (p.src_stages & kCopyOrClearStages) != 0 ? 1 : 0;
                    batch.compute +=
                        (p.src_stages & Bits(vk::PipelineStageFlagBits2::eComputeShader)) != 0 ? 1
                                                                                               : 0;
                    batch.graphics +=
                        (p.src_stages & Bits(vk::PipelineStageFlagBits2::eAllGraphics)) != 0 ? 1
                                                                                             : 0;
                } else {
                    batch.war += p.after_read;
                }
            }
        }
        // Bookkeeping runs whether or not a barrier went out.
        BufferBarriers* record = FindResource(p.buffer);
        if (record == nullptr) {
            continue;
        }
        if (p.after_write == 1) {
            // The spans stay recorded after the barrier, since stages or accesses it did not name
            // still have to wait for these writes.
            ApplyWriteOverlay(*record, p.offset, p.offset + p.size, false, p.dst_stages,
                              p.dst_access);
        }
        if (p.after_read == 1 && !record->reads.empty()) {
            const u64 end = p.offset + p.size;
            if (p.offset < end) {
                // Finds the half-open run of read intervals that overlap the barrier and replaces
                // it with what sticks out on either side: reads of [0, 256) with a barrier on [64,
                // 128) leave [0, 64) and [128, 256).
                auto first = record->reads.FirstEndingAfter(p.offset);
                auto last = first;
                while (last != record->reads.end() && last->begin < end) {
                    ++last;
                }
                if (first != last) {
                    SmallVector<Interval, 2> rest;
                    if (first->begin < p.offset) {
                        rest.push_back({first->begin, p.offset});
                    }
                    if (std::prev(last)->end > end) {
                        rest.push_back({end, std::prev(last)->end});
                    }
                    record->reads.Splice(first, last, {rest.data(), rest.size()});
                }
            }
            // The recent slots may name ranges just removed; left in place, they would make a new
            // read of such a range look recorded, and a later write would not wait for it.
            record->recent_reads = {};
            // While some reads remain, the stages stay as the union of all reads, which can only
            // make a later barrier wait for more.
            if (record->reads.empty()) {
                record->read_stages = 0;
                if (read_buffer_count != 0) {
                    --read_buffer_count;
                }
            }
        }
    }
    if (memory_barrier_pending) {
        batch.memory_barrier = vk::MemoryBarrier2{
            .srcStageMask = vk::PipelineStageFlags2{pending_memory_barrier.src_stages},
            .srcAccessMask = vk::AccessFlags2{pending_memory_barrier.src_access},
            .dstStageMask = vk::PipelineStageFlags2{pending_memory_barrier.dst_stages},
            .dstAccessMask = vk::AccessFlags2{pending_memory_barrier.dst_access},
        };
        // A global barrier is not tied to a buffer, so every span of every tracked buffer becomes
        // visible to its destination.
        for (BufferBarriers& record : tracked) {
            for (WriteSpan& s : record.writes) {
                s.visible_stages |= pending_memory_barrier.dst_stages;
                s.visible_access |= pending_memory_barrier.dst_access;
            }
        }
    }
    for (const vk::ImageMemoryBarrier2& barrier : pending_image_barriers) {
        batch.image_barriers.push_back(barrier);
    }
    pending_buffer_barriers.clear();
    pending_image_barriers.clear();
    memory_barrier_pending = false;
    pending_memory_barrier = {};
    // The batch is appended to and not cleared here, so the result describes this call only if the
    // batch came in empty.
    return !batch.Empty();
}

// Builds one barrier from everything recorded in the epoch to all later commands, without regard
// to visibility already gained. Reads contribute stages only, so an epoch of compute reads alone
// gives an execution dependency with empty access masks. With nothing recorded there is no
// barrier.
std::optional<vk::MemoryBarrier2> BarrierTracker::EndOfEpochBarrier() const {
    u64 src_stages = 0;
    u64 src_access = 0;
    for (const BufferBarriers& record : tracked) {
        if (!record.reads.empty()) {
            src_stages |= record.read_stages;
        }
        for (const WriteSpan& s : record.writes) {
            src_stages |= s.src_stages;
            src_access |= s.src_access;
        }
    }
    if (src_stages == 0) {
        return std::nullopt;
    }
    return vk::MemoryBarrier2{
        .srcStageMask = vk::PipelineStageFlags2{src_stages},
        .srcAccessMask = vk::AccessFlags2{src_access},
        .dstStageMask = vk::PipelineStageFlagBits2::eAllCommands,
        .dstAccessMask = src_access != 0
                             ? vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite
                             : vk::AccessFlags2{},
    };
}

void BarrierTracker::ResetEpoch() {
    tracked.clear();
    // Makes the index and epoch stored in every buffer stale without visiting the buffers.
    ++tracker_epoch;
    // Points into the table just cleared and must not outlive it.
    current = nullptr;
    pending_buffer_barriers.clear();
    pending_image_barriers.clear();
    memory_barrier_pending = false;
    pending_memory_barrier = {};
    write_span_count = 0;
    read_buffer_count = 0;
}

} // namespace Vulkan
