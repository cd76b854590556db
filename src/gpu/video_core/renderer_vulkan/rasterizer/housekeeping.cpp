// Once per guest submit-done, before the flush: the profiled frame, the
// performance report every 300 frames with KS_PERF_LOG, the skip-cache
// telemetry every 300 frames while the framework is on, the framework's
// window clock, the caches' frame work, and the driver's pipeline-cache
// file after 16 new pipelines or 60 frames. The counters come from their
// owners here; perf_report and skipcache_telemetry turn them into text.
#include <chrono>
#include <cstdio>
#include <numeric>

#include "gpu/shim/equeue/wait_stats.h"
#include "gpu/shim/front/perf_stats.h"
#include "gpu/shim/log.h"
#include "gpu/video_core/amdgpu/liverpool.h"
#include "gpu/video_core/buffer_cache/stream_copy_lane.h"
#include "gpu/video_core/page_manager/region_lock.h"
#include "gpu/video_core/page_manager/veh_tracker.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/copy_shader_hle.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer.h"
#include "gpu/video_core/renderer_vulkan/vk_runtime.h"
#include "gpu/video_core/skipcache/framework.h"

namespace Vulkan {
namespace {

// Steady rather than wall-clock time, so a change of the system clock cannot distort the report's
// intervals. The epoch is arbitrary: only differences of two results mean anything.
u64 HousekeepingSteadyNs() {
    return static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
}

// Reads and clears in one atomic step, so an increment made by another thread meanwhile lands in
// this report or in the next one and is not lost. Relaxed order is enough for a lone counter that
// guards no other data.
u64 Take(std::atomic<u64>& counter) {
    return counter.exchange(0, std::memory_order_relaxed);
}

// The two counters are exchanged one after the other, not together: a wait recorded in between can
// have its count in one report and its ticks in the next.
Perf::TimedCount TakeTimed(std::atomic<u64>& count, std::atomic<u64>& ticks) {
    return {Take(count), Take(ticks)};
}

// For running totals that are not cleared here: returns the increase since `seen` and moves `seen`
// up to `now`. With seen 40 and now 55 it returns 15, and a second call at 55 returns 0.
u64 HousekeepingGrowth(u64 now, u64& seen) {
    const u64 grown = now - seen;
    seen = now;
    return grown;
}

} // namespace

// The baseline belongs to the caller. The performance report passes report_seen and the telemetry
// passes telemetry_seen, so each gets the full growth over its own window; sharing one baseline
// would let whichever ran first take the other's counts.
Rasterizer::SchedulerTotals Rasterizer::SchedulerGrowth(SchedulerTotals& seen) const {
    SchedulerTotals grown;
    for (u32 site = 0; site < Scheduler::kWaitSiteCount; ++site) {
        const Scheduler::WaitStat now = scheduler.GetWaitStat(static_cast<Scheduler::WaitSite>(site));
        grown.waits[site].count = HousekeepingGrowth(now.count, seen.waits[site].count);
        grown.waits[site].tsc = HousekeepingGrowth(now.tsc, seen.waits[site].tsc);
    }
    const Scheduler::RenderPassStats& passes = scheduler.GetRenderPassStats();
    grown.passes.calls = HousekeepingGrowth(passes.calls, seen.passes.calls);
    grown.passes.restarts = HousekeepingGrowth(passes.restarts, seen.passes.restarts);
    grown.passes.interrupted = HousekeepingGrowth(passes.interrupted, seen.passes.interrupted);
    return grown;
}

void Rasterizer::OnSubmit() {
    const u32 frame = ++frames_done;
    const u64 now_ns = HousekeepingSteadyNs();
    // The first submit sets the base, so the first report's wall time starts here instead of at
    // the clock's epoch.
    if (last_wall_ns == 0) {
        last_wall_ns = now_ns;
    }
    if (settings.perf_log) {
        // Closing comes first so that the report below can include what was just collected, and
        // opening comes last because WritePerfReport is what requests the next profiled frame.
        // After a report at frame 300, the profile opens at that submit, closes at 301 and is
        // printed with the report at 600.
        CloseProfiledFrame();
        if (frame - last_packet_frame >= kReportFrames) {
            const u32 frames = frame - last_packet_frame;
            last_packet_frame = frame;
            WritePerfReport(frame, frames, now_ns - last_wall_ns);
            last_wall_ns = now_ns;
        }
        OpenProfiledFrame();
    }
    auto& framework = VideoCore::Skipcache::Framework::Instance();
    // Has its own frame mark, so the telemetry keeps its interval whether or not the performance
    // log is on.
    if (framework.GetMode() != VideoCore::Skipcache::Mode::Off &&
        frame - last_report_frame >= kReportFrames) {
        last_report_frame = frame;
        EmitSkipcacheTelemetry();
    }
    framework.OnSubmit(frame, false);

    caches->TickFrame();
    runtime.TickFrame();

    if (pipelines) {
        const u32 created = pipelines->CreatedSinceSave();
        // No new pipeline means no save, however long ago the last one was. With 3 new ones at
        // frame 100 and the last save at 70, only 30 frames have passed and the save waits until
        // 130; 16 new ones save at once. The mark moves only on a save, so after a long quiet
        // stretch a single new pipeline is written at the next submit.
        if (created != 0 && (created >= kSaveNewPipelines ||
                             frame - last_vk_cache_save_frame >= kSaveFrames)) {
            last_vk_cache_save_frame = frame;
            pipelines->SaveVkPipelineCache();
            ++housekeeping.pipeline_saves;
        }
    }
}

// Does two independent things: ends the frame if one is open, then tries to collect GPU timings on
// every call, since they may become available only some frames after the profiled one ended.
void Rasterizer::CloseProfiledFrame() {
    if (profiling_frame) {
        profiling_frame = false;
        scheduler.ProfEndFrame(scheduler.CurrentTick());
        VideoCore::TextureCache* textures = caches->Textures();
        // The texture cache is asked as well, because profiling_frame alone does not show that it
        // began a profile: there may have been no texture cache when the frame was opened.
        if (textures != nullptr && textures->IsUpimgProfiling()) {
            VideoCore::UpimgFrameProfile profile{};
            textures->EndUpimgProfile(profile);
            upload_profile = profile;
        }
    }
    if (scheduler.TimestampsEnabled()) {
        GpuProfSummary summary{};
        // gpu_profile changes only on success, so a failed attempt leaves an earlier summary in
        // place for the report.
        if (scheduler.TryCollectGpuProfile(summary)) {
            gpu_profile = summary;
        }
    }
}

// profile_next_frame is the request and profiling_frame the open state. Each request is used up by
// one opening, and a request made while a frame is open stays set until that frame has closed.
void Rasterizer::OpenProfiledFrame() {
    if (!profile_next_frame || profiling_frame) {
        return;
    }
    profile_next_frame = false;
    profiling_frame = true;
    scheduler.EndRendering(); // the query reset may not run inside a pass
    scheduler.ProfStartFrame();
    if (VideoCore::TextureCache* textures = caches->Textures()) {
        textures->BeginUpimgProfile();
    }
}

// Builds one report from sources of three kinds: global counters that are taken and zeroed,
// running totals turned into growth against a saved baseline, and stats drained from their owners.
// Reading therefore consumes: a second call straight after would report an almost empty window,
// and a counter needed in two sections has to be held in a local.
void Rasterizer::WritePerfReport(u32 frame, u32 frames, u64 wall_ns) {
    VideoCore::PerfStats& g = VideoCore::g_perf_stats;
    Perf::Report r;
    r.tsc_hz = tsc_hz;

    // Drained once and kept, because both the frame section and the flush reasons under `cuts`
    // read it.
    const Scheduler::PerfStats submits = scheduler.DrainPerfStats();
    const SchedulerTotals sched = SchedulerGrowth(report_seen);
    // Held in a local because the frame and present sections both show it; a second Take would
    // find the counter already cleared.
    const u64 flips = Take(g.presented_flips);
    r.frame.frame = frame;
    r.frame.flips = flips;
    r.frame.frames = frames;
    r.frame.wall_ns = wall_ns;
    r.frame.gpu_ns = submits.gpu_ns;
    r.frame.timestamps = submits.samples;
    r.frame.drops = submits.timestamp_drops;
    r.frame.submit_ticks = submits.submit_tsc;
    r.frame.submissions = submits.submissions;
    if (liverpool != nullptr) {
        // Only read here. The same stats feed the packet line at the end, which clears them, so
        // the clearing must stay after both uses.
        r.frame.draws = liverpool->stats.draw_count;
        r.frame.dispatches = liverpool->stats.dispatch_count;
    }

    r.cp.busy_ticks = Take(g.cp_busy_ticks);
    r.cp.idle_ticks = Take(g.cp_idle_ticks);
    r.cp.video_out_waits = TakeTimed(g.vo_wait_count, g.vo_wait_ticks);
    r.cp.register_waits = TakeTimed(g.reg_wait_count, g.reg_wait_ticks);
    r.cp.idle_visits = Take(g.cp_idle_visits);
    r.cp.submit_lock_waits = TakeTimed(g.submit_lock_waits, g.submit_lock_wait_ticks);
    r.cp.submit_and_flips = Take(g.submit_and_flip_calls);
    r.cp.submit_dones = Take(g.submit_done_calls);

    r.present.flips = flips;
    r.present.idle_frames = Take(g.idle_frames);
    r.present.getframe_ticks = Take(g.present_getframe_ticks);
    r.present.acquire_ticks = Take(g.present_acquire_ticks);
    r.present.prepare_ticks = Take(g.present_prepare_ticks);
    r.present.lock_ticks = Take(g.present_lock_ticks);
    r.present.khr_ticks = Take(g.present_khr_ticks);
    r.present.submit_ticks = Take(g.present_submit_ticks);

    using Site = Scheduler::WaitSite;
    const auto wait = [&](Site site) {
        const Scheduler::WaitStat& stat = sched.waits[static_cast<u32>(site)];
        return Perf::TimedCount{stat.count, stat.tsc};
    };
    r.waits.finish = wait(Site::Finish);
    r.waits.ring = wait(Site::StreamRing);
    r.waits.fault = wait(Site::FaultBuffer);
    r.waits.image_download = wait(Site::ImageDownload);
    const GpuCaches::ReadbackTotals readbacks = caches->Readbacks();
    // These totals run from the start, so the window's share is their growth over readbacks_seen.
    r.waits.readbacks_offloaded = HousekeepingGrowth(readbacks.offloaded, readbacks_seen.offloaded);
    r.waits.readbacks_busy = HousekeepingGrowth(readbacks.busy, readbacks_seen.busy);
    r.waits.readback_round_trip_ns =
        HousekeepingGrowth(readbacks.round_trip_ns, readbacks_seen.round_trip_ns);
    r.waits.readback_wait_ns = HousekeepingGrowth(readbacks.gpu_wait_ns, readbacks_seen.gpu_wait_ns);
    r.waits.readbacks_sync = HousekeepingGrowth(readbacks.synchronous, readbacks_seen.synchronous);
    r.waits.readback_sync_ns =
        HousekeepingGrowth(readbacks.synchronous_ns, readbacks_seen.synchronous_ns);

    // The report's causes run from end of frame to host, then the rest.
    for (u32 i = 0; i < r.cuts.why.size(); ++i) {
        // Rotates the order by one: with four reasons, i = 0, 1, 2, 3 reads entries 1, 2, 3, 0,
        // which puts reason 0 last. A new flush reason has to fit this order in the report's
        // labels too.
        r.cuts.why[i] = submits.by_reason[(i + 1) % Scheduler::kFlushReasonCount];
    }
    r.cuts.rpass_calls = sched.passes.calls;
    r.cuts.rpass_restarts = sched.passes.restarts;
    r.cuts.rpass_interrupted = sched.passes.interrupted;
    r.cuts.barriers = Take(g.barrier_commands);
    r.cuts.barrier_ended_rendering = Take(g.barrier_ended_rendering);
    r.cuts.barrier_end_all = Take(g.barrier_end_all);
    r.cuts.barrier_images = Take(g.barrier_images);
    r.cuts.raw = Take(g.barrier_raw);
    r.cuts.raw_copy = Take(g.barrier_raw_copy);
    r.cuts.raw_compute = Take(g.barrier_raw_compute);
    r.cuts.raw_graphics = Take(g.barrier_raw_graphics);
    r.cuts.war = Take(g.barrier_war);
    r.cuts.dma = Take(g.barrier_memory);
    r.cuts.submission_barriers = Take(g.barrier_submissions);
    r.cuts.image_only = Take(g.barrier_image_only);
    r.cuts.depth_kept = Take(g.barrier_depth_kept);
    r.cuts.src_texture = Take(g.image_src_texture);
    r.cuts.src_storage = Take(g.image_src_storage);
    r.cuts.src_feedback = Take(g.image_src_feedback);
    r.cuts.src_render_target = Take(g.image_src_render_target);
    r.cuts.src_depth = Take(g.image_src_depth);
    r.cuts.src_transfer = Take(g.barrier_transits);

    r.misc.copies = Take(g.transfer_copies);
    r.misc.fills = Take(g.transfer_fills);
    r.misc.uploads = Take(g.image_uploads);
    r.misc.downloads = Take(g.image_downloads);
    r.misc.fault_dispatches = Take(g.fault_dispatches);
    r.misc.tile_dispatches = Take(g.tile_dispatches);
    r.misc.detile_dispatches = Take(g.detile_dispatches);
    r.misc.cpu_tiles = Take(g.cpu_tiles);
    r.misc.cpu_detiles = Take(g.cpu_detiles);
    r.misc.async_downloads = Take(g.async_image_downloads);
    r.misc.async_download_bytes = Take(g.async_image_download_bytes);
    r.misc.writebacks = Take(g.image_writebacks);
    r.misc.writeback_ticks = Take(g.image_writeback_ticks);
    r.misc.desc_pushes = Take(g.descriptor_pushes);
    r.misc.desc_skips = Take(g.descriptor_skips);
    r.misc.desc_heap_commits = Take(g.descriptor_heap_commits);
    r.misc.desc_heap_descriptors = Take(g.descriptor_heap_descriptors);

    r.veh = VideoCore::g_veh_tracker.Drain();
    // The lane is touched only once it has been started; otherwise the stream section keeps its
    // defaults.
    if (lane_started) {
        auto& lane = VideoCore::StreamCopyLane::Instance();
        const VideoCore::StreamCopyLane::Stats stats = lane.DrainStats();
        r.stream.jobs = stats.pushes;
        r.stream.bytes = stats.pushed_bytes;
        r.stream.min_bytes = lane.MinBytes();
        r.stream.ring_full = stats.ring_full;
        r.stream.unresolved = stats.unresolved;
        r.stream.sync_waits = stats.waiting_drains;
        r.stream.sync_wait_ns = stats.wait_ns;
    }
    r.copy_shader = std::exchange(CopyShaderHleStats(), {});
    r.small_timer_yields = Take(g.small_timer_yields);
    r.event_queues = Libraries::Kernel::DrainEqueuePerfSummary();
    // Moved out and left empty, so a profile is printed once and a report without a fresh one
    // shows none instead of repeating old numbers.
    r.gpu_profile = std::exchange(gpu_profile, std::nullopt);
    r.uploads = std::exchange(upload_profile, std::nullopt);
    r.cp_profile = std::exchange(cp_profile, {});

    // Flushed block by block, so those already written remain if the process stops midway.
    for (const std::string& block : Perf::FormatBlocks(r)) {
        std::fputs(block.c_str(), stderr);
        std::fflush(stderr);
    }

    Perf::PacketCounters packets;
    if (liverpool != nullptr) {
        auto& stats = liverpool->stats;
        packets.draws = stats.draw_count;
        packets.predicated = stats.predicated_draw_count;
        packets.dispatches = stats.dispatch_count;
        packets.occlusion = stats.zpass_count;
        packets.set_predication = stats.predication_count;
        packets.run_packets = stats.register_run_packets;
        packets.runs = stats.register_runs;
        packets.outer = stats.packet_count;
        packets.breakers = stats.run_breakers;
        // Starts the next window for every field of the stats, so whatever a report needs from
        // them has to be read above this line.
        stats = {};
    }
    LOG_INFO(Render, "{}", Perf::FormatPacketLine(packets));

    // Acted on by OpenProfiledFrame, which OnSubmit calls right after this report.
    profile_next_frame = true;
    ++housekeeping.perf_reports;
}

// Gathers the window's counts into one TelemetryInputs, lets `telemetry` turn it into lines, and
// logs them. The framework's cache counters and the draw counters are copied and left running,
// while most others are zeroed as they are read or taken as growth.
void Rasterizer::EmitSkipcacheTelemetry() {
    auto& framework = VideoCore::Skipcache::Framework::Instance();
    TelemetryInputs in;
    in.mode = framework.GetMode();
    for (u32 id = 0; id < VideoCore::Skipcache::kCacheCount; ++id) {
        in.caches[id] = framework.Cache(id).counters;
    }
    in.draw = draw_counters;
    in.draw_glue_memo = draw_glue_memo;

    const SchedulerTotals sched = SchedulerGrowth(telemetry_seen);
    in.rpass_calls = sched.passes.calls;
    in.rpass_restarts = sched.passes.restarts;
    in.rpass_interrupted = sched.passes.interrupted;
    // finish, ring, fault, dlbuf, dlimg: the wait sites in order.
    for (u32 site = 0; site < in.waits.size(); ++site) {
        // Indexed by number, so the order of the scheduler's wait sites must match the order of
        // the telemetry's columns; a site inserted in the middle would shift those after it. Times
        // are stored as whole milliseconds, so a total of 2.9 ms becomes 2.
        in.waits[site] = {sched.waits[site].count,
                          static_cast<u64>(Perf::TicksToMs(sched.waits[site].tsc, tsc_hz))};
    }
    // Without spinning configured the lock's stats are not taken, and region_lock stays unset.
    if (settings.tracker_spin > 0) {
        const auto lock = VideoCore::RegionLock::TakeStats();
        in.region_lock = TelemetryInputs::RegionLockCounts{lock.contended, lock.spun, lock.blocked,
                                                           lock.rounds_used};
    }
    in.interval_flushes = std::exchange(flush_counters.interval, 0);
    in.drain_flush = TelemetryInputs::DrainFlushCounts{
        flush_counters.drain_fired, flush_counters.drain_reach,   flush_counters.drain_polls,
        flush_counters.drain_busy,  flush_counters.drain_drawsum, flush_counters.drain_drawmax};
    // Cleared only after the copy above, so each report covers the flushes since the previous one.
    flush_counters.drain_fired = flush_counters.drain_reach = flush_counters.drain_polls = 0;
    flush_counters.drain_busy = flush_counters.drain_drawsum = 0;
    flush_counters.drain_drawmax = 0;

    if (VideoCore::TextureCache* textures = caches->Textures()) {
        auto& memo = textures->memo_stats;
        auto& collector = textures->collector_stats;
        TelemetryInputs::TextureCounts t;
        t.view_hits = std::exchange(memo.view_hits, 0);
        t.view_slow = std::exchange(memo.view_slow, 0);
        t.view_writes = std::exchange(memo.view_writes, 0);
        t.gate_calls = std::exchange(textures->stats.gate_calls, 0);
        t.gate_rejects = std::exchange(textures->stats.gate_rejects, 0);
        t.gc_runs = std::exchange(collector.runs, 0);
        t.gc_hard = std::exchange(collector.aggressive, 0);
        t.gc_visits = std::exchange(collector.visited, 0);
        t.gc_relinks = std::exchange(collector.relinks, 0);
        t.gc_frees = std::exchange(collector.freed, 0);
        // The memo's dimensions are constants, passed along with the counts and not reset.
        t.ways = VideoCore::TextureCache::kMemoWays;
        t.entries = VideoCore::TextureCache::kMemoEntries;
        t.way_hits = std::exchange(memo.way_hits, {});
        t.evictions = std::exchange(memo.evictions, 0);
        t.hint_probes = std::exchange(memo.hinted, 0);
        t.hint_hits = std::exchange(memo.hint_hits, 0);
        t.hint_none = std::exchange(memo.hint_none, 0);
        t.range_walks = std::exchange(memo.range_walks, 0);
        t.range_invalidated = std::exchange(memo.range_invalidated, 0);
        t.whole_bumps = std::exchange(memo.whole_bumps, 0);
        in.textures = t;
    }
    // The sampler cache's counters restart whether or not the line is logged.
    const GpuCaches::SamplerCounts samplers = caches->TakeSamplerCounts();
    // Sampler lookups can occur without a texture cache. With none present and 12 lookups, a
    // default TextureCounts is created to carry the 12; with no lookups either, `textures` stays
    // unset.
    if (in.textures || samplers.calls != 0) {
        if (!in.textures) {
            in.textures = TelemetryInputs::TextureCounts{};
        }
        TelemetryInputs::TextureCounts& t = *in.textures;
        t.sampler_calls = samplers.calls;
        t.sampler_slow = samplers.slow;
        t.sampler_touches = samplers.touches;
        t.sampler_map = samplers.map;
    }
    for (VideoCore::Skipcache::DescDeltaSlot& slot : framework.desc_delta) {
        for (u32 i = 0; i < in.desc_delta.size(); ++i) {
            // Adds the slots together index by index while clearing them: two slots holding 3 and
            // 4 at index 0 contribute 7 to desc_delta[0].
            in.desc_delta[i] += std::exchange(slot.stats[i], 0);
        }
    }
    in.push_const_probes = std::exchange(framework.push_const_memo.probes, 0);
    in.push_const_hits = std::exchange(framework.push_const_memo.hits, 0);
    in.vertex_input_calls = std::exchange(vertex_index.input.calls, 0);
    in.vertex_input_sets = std::exchange(vertex_index.input.sets, 0);
    in.vertex_layout_checks = std::exchange(vertex_index.layout.checks, 0);
    in.vertex_layout_builds = std::exchange(vertex_index.layout.builds, 0);
    if (lane_started) {
        in.lane = VideoCore::StreamCopyLane::Instance().DrainStats();
    }

    // The lines are kept in `housekeeping` as well as logged, and the next report replaces them.
    housekeeping.telemetry_lines = telemetry.Collect(in);
    for (const std::string& line : housekeeping.telemetry_lines) {
        LOG_INFO(Render_SkipCache, "{}", line);
    }
    if (pipelines) {
        pipelines->DumpSkipCacheStats(0); // the pipeline and program caches' own lines
    }
    ++housekeeping.telemetry_reports;
}

} // namespace Vulkan
