// GPU timestamp profiling: session timestamps and profiled frames.
#include "gpu/shim/log.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"

namespace Vulkan {

namespace {

// Slots form a ring of two queries each. One slot stays empty so that a full ring differs from an
// empty one, which leaves 1023 sessions waiting for their results at most.
constexpr u32 kSessionSlots = 1024;
constexpr u32 kZoneQueries = 4096;
// Query 4095 is set aside for the frame's end, so a frame that runs out of zone queries can still
// be closed.
constexpr u32 kFrameEndQuery = kZoneQueries - 1;
constexpr u32 kLastZoneQuery = kZoneQueries - 2; // 4094: first query zones may not take

vk::Result CreateTimestampPool(vk::Device device, u32 count, vk::QueryPool& pool) {
    const vk::QueryPoolCreateInfo info{.queryType = vk::QueryType::eTimestamp, .queryCount = count};
    return device.createQueryPool(&info, nullptr, &pool, Dispatcher());
}

} // namespace

void Scheduler::WriteTimestamp(vk::PipelineStageFlagBits2 stage, vk::QueryPool pool, u32 query) {
    CommandBuffer().writeTimestamp2(stage, pool, query, Dispatcher());
}

// Does nothing when timestamps are already on or the device can't give usable ones; the negated
// comparison also turns away a NaN period. The zone pool is optional: if its creation fails,
// session timestamps still work and the Prof methods return early on the null pool.
void Scheduler::EnableTimestamps() {
    if (session_timestamps || instance.GetTimestampValidBits() == 0 ||
        !(instance.GetTimestampPeriod() > 0.0f)) {
        return;
    }
    const vk::Device device = instance.GetDevice();
    const vk::Result result = CreateTimestampPool(device, 2 * kSessionSlots, session_query_pool);
    if (result != vk::Result::eSuccess) {
        session_query_pool = vk::QueryPool{};
        LOG_WARNING(Render_Vulkan, "Failed to create timestamp query pool: {}", ResultName(result));
        return;
    }
    session_timestamps = true;
    if (CreateTimestampPool(device, kZoneQueries, zone_query_pool) != vk::Result::eSuccess) {
        zone_query_pool = vk::QueryPool{};
    } else {
        zones.reserve(1024);
    }
    // A session that is already open gets its first timestamp now. Inside a pass that can't be
    // done, because Vulkan forbids resetting queries within a render pass instance.
    if (!is_rendering && !sessions.empty()) {
        BeginSessionTimestamp();
    }
}

// Takes the next ring slot for the session and writes its start time. The slot's tick stays 0
// here, and DrainTimestamps stops at a zero tick, so the slot isn't read before a real tick is
// stored in it.
void Scheduler::BeginSessionTimestamp() {
    if (!session_timestamps || !session_query_pool || open_session_slot >= 0) {
        return;
    }
    DrainTimestamps();
    // Full when advancing would meet the read index: with read 0 and write 1023, (1023 + 1) % 1024
    // is 0. The first drain used the tick already known; only a full ring pays for a refresh. If
    // that frees nothing, the session goes untimed and counts as a drop.
    if ((session_write + 1) % kSessionSlots == session_read) {
        master_semaphore.Refresh();
        DrainTimestamps();
        if ((session_write + 1) % kSessionSlots == session_read) {
            ++perf.timestamp_drops;
            return;
        }
    }
    const u32 slot = session_write;
    session_ticks[slot] = 0;
    session_write = (session_write + 1) % kSessionSlots;
    open_session_slot = static_cast<s32>(slot);
    // Queries must be reset before they are written again. Slot 5 owns queries 10 (start) and 11
    // (end).
    CommandBuffer().resetQueryPool(session_query_pool, 2 * slot, 2, Dispatcher());
    WriteTimestamp(vk::PipelineStageFlagBits2::eTopOfPipe, session_query_pool, 2 * slot);
}

// Writes the second query of the open slot, at the bottom of the pipe so that it lands after the
// session's earlier work. The slot index is left as it is.
void Scheduler::EndSessionTimestamp() {
    if (open_session_slot < 0 || !session_query_pool) {
        return;
    }
    WriteTimestamp(vk::PipelineStageFlagBits2::eBottomOfPipe, session_query_pool,
                   2 * static_cast<u32>(open_session_slot) + 1);
}

// Adds up finished sessions in ring order and stops at the first that isn't finished, so the read
// index moves only over slots whose results were taken or dropped.
void Scheduler::DrainTimestamps() {
    if (!session_timestamps || !session_query_pool) {
        return;
    }
    const u64 mask = TimestampMask(instance.GetTimestampValidBits());
    const f64 period = instance.GetTimestampPeriod();
    while (session_read != session_write) {
        const u64 tick = session_ticks[session_read];
        if (tick == 0 || tick > master_semaphore.KnownGpuTick()) {
            return;
        }
        std::array<u64, 2> values{};
        const vk::Result result = instance.GetDevice().getQueryPoolResults(
            session_query_pool, 2 * session_read, 2, sizeof(values), values.data(), sizeof(u64),
            vk::QueryResultFlagBits::e64, Dispatcher());
        // No wait flag is passed, so this can't block. The slot stays at the head and the next
        // drain tries it again.
        if (result == vk::Result::eNotReady) {
            return;
        }
        // Any other failure gives up the sample but still frees the slot below; otherwise it would
        // block the ring.
        if (result != vk::Result::eSuccess) {
            ++perf.timestamp_drops;
        } else {
            // Masking the unsigned difference keeps it right when the counter wraps. With a mask
            // of 0xFF, start 250 and end 4 give 10 counts; at a period of 2.0 ns that adds 20 ns.
            perf.gpu_ns += static_cast<u64>(static_cast<f64>((values[1] - values[0]) & mask) * period);
            ++perf.samples;
        }
        session_ticks[session_read] = 0;
        session_read = (session_read + 1) % kSessionSlots;
    }
}

// Returns what was gathered since the last call and zeroes the counters in one step, so each
// sample is reported once.
Scheduler::PerfStats Scheduler::DrainPerfStats() {
    master_semaphore.Refresh();
    DrainTimestamps();
    return std::exchange(perf, PerfStats{});
}

// One frame is profiled at a time. While a frame waits for collection a new one is refused,
// because the reset and the cleared zone list would destroy its results.
void Scheduler::ProfStartFrame() {
    if (!zone_query_pool || sessions.empty() || frame_open || frame_pending) {
        return;
    }
    CommandBuffer().resetQueryPool(zone_query_pool, 0, kZoneQueries, Dispatcher());
    zones.clear();
    zone_drops = 0;
    // Query 0 holds the frame's start, so zones begin at 1.
    next_query = 1;
    frame_start_query = 0;
    frame_end_query = kFrameEndQuery;
    rp_zone = kProfNone;
    frame_end_tick = 0;
    frame_open = true;
    WriteTimestamp(vk::PipelineStageFlagBits2::eBottomOfPipe, zone_query_pool, frame_start_query);
}

// Returns the zone's index for ProfCloseZone, or kProfNone when nothing was opened; ProfCloseZone
// ignores that value, so callers may pass it on unchecked.
u32 Scheduler::ProfOpenZone(GpuProfKind kind, u64 key, u32 tag) {
    if (!zone_query_pool || sessions.empty() || !frame_open) {
        return kProfNone;
    }
    // Opening stops after query 4093. Refused zones are counted so the summary can be given the
    // number.
    if (next_query >= kLastZoneQuery) {
        ++zone_drops;
        return kProfNone;
    }
    const u32 query = next_query++;
    zones.push_back(GpuProfZone{static_cast<u32>(kind), query, kProfNone, 0, tag, key});
    WriteTimestamp(vk::PipelineStageFlagBits2::eBottomOfPipe, zone_query_pool, query);
    return static_cast<u32>(zones.size() - 1);
}

void Scheduler::ProfCloseZone(u32 index) {
    if (!zone_query_pool || sessions.empty() || index == kProfNone || index >= zones.size() ||
        zones[index].end_query != kProfNone) {
        return;
    }
    // A close may still take query 4094, which opening leaves alone, but not 4095. When none is
    // left, the zone keeps kProfNone as its end query.
    if (next_query + 1 < kZoneQueries) {
        const u32 query = next_query++;
        zones[index].end_query = query;
        WriteTimestamp(vk::PipelineStageFlagBits2::eBottomOfPipe, zone_query_pool, query);
    } else {
        ++zone_drops;
    }
}

void Scheduler::ProfTagCurrentRenderPass(u64 key) {
    if (!frame_open || rp_zone == kProfNone || rp_zone >= zones.size()) {
        return;
    }
    GpuProfZone& zone = zones[rp_zone];
    // The first key stays and later ones are only counted: tags A, B, A leave key A with a count
    // of 3.
    if (zone.tag_count == 0) {
        zone.key = key;
    }
    ++zone.tag_count;
}

void Scheduler::ProfEndFrame(u64 tick) {
    if (!zone_query_pool || sessions.empty() || !frame_open) {
        return;
    }
    // The pass has to end first, so that the frame's last timestamp comes after it.
    EndRendering();
    WriteTimestamp(vk::PipelineStageFlagBits2::eBottomOfPipe, zone_query_pool, frame_end_query);
    frame_open = false;
    frame_pending = true;
    frame_end_tick = tick;
}

// Polls without blocking. False means either not ready yet or failed, and summary is written only
// when the result is true.
bool Scheduler::TryCollectGpuProfile(GpuProfSummary& summary) {
    if (!frame_pending || !zone_query_pool || frame_end_tick == 0) {
        return false;
    }
    if (master_semaphore.KnownGpuTick() < frame_end_tick) {
        master_semaphore.Refresh();
        if (master_semaphore.KnownGpuTick() < frame_end_tick) {
            return false;
        }
    }
    const vk::Device device = instance.GetDevice();
    // Only queries 0 to next_query - 1 were written. The end query is read on its own because the
    // unwritten ones in between would make a single read report eNotReady.
    std::vector<u64> queries(next_query);
    vk::Result result = device.getQueryPoolResults(
        zone_query_pool, 0, next_query, queries.size() * sizeof(u64), queries.data(), sizeof(u64),
        vk::QueryResultFlagBits::e64, Dispatcher());
    u64 frame_end = 0;
    if (result == vk::Result::eSuccess) {
        result = device.getQueryPoolResults(zone_query_pool, frame_end_query, 1, sizeof(u64),
                                            &frame_end, sizeof(u64), vk::QueryResultFlagBits::e64,
                                            Dispatcher());
    }
    // The frame stays pending, so a later call tries again. Any other error below discards it,
    // which lets ProfStartFrame begin a new one.
    if (result == vk::Result::eNotReady) {
        return false;
    }
    if (result != vk::Result::eSuccess) {
        frame_pending = false;
        return false;
    }
    summary = SummarizeGpuProfile(zones, queries, frame_end, instance.GetTimestampValidBits(),
                                  instance.GetTimestampPeriod(), zone_drops);
    frame_pending = false;
    return true;
}

} // namespace Vulkan
