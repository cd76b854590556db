// The performance report's text from plain counter records: what the
// per-submission housekeeping drained from its sources since the previous
// report goes in, the blocks it writes to standard error come out (one
// string per block, in order), and the packet line it logs. No source is
// read here, so fixed counters give fixed text.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "gpu/shim/types.h"
#include "gpu/video_core/page_manager/veh_tracker.h"
#include "gpu/video_core/renderer_vulkan/gpu_profile.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/draw_counters.h"
#include "gpu/video_core/texture_cache/texture_cache_upload_profile.h"

namespace Vulkan::Perf {

/// A count and the time-stamp ticks it took.
struct TimedCount {
    u64 count = 0;
    u64 ticks = 0;
};

struct FrameCounters {
    u64 frame = 0;
    u64 flips = 0;
    u64 frames = 0;        ///< frames since the previous report
    u64 wall_ns = 0;       ///< steady-clock time since the previous report
    u64 gpu_ns = 0;        ///< GPU time measured with timestamps
    u64 timestamps = 0;    ///< submissions measured
    u64 drops = 0;         ///< timestamps lost
    u64 submit_ticks = 0;  ///< inside the queue-submit call
    u64 draws = 0;
    u64 dispatches = 0;
    u64 submissions = 0;
};

struct CommandProcessorCounters {
    u64 busy_ticks = 0;
    u64 idle_ticks = 0;
    TimedCount video_out_waits;
    TimedCount register_waits;
    u64 idle_visits = 0;
    TimedCount submit_lock_waits;
    u64 submit_and_flips = 0;
    u64 submit_dones = 0;
};

struct PresentCounters {
    u64 flips = 0;
    u64 idle_frames = 0;
    u64 getframe_ticks = 0;
    u64 acquire_ticks = 0;
    u64 prepare_ticks = 0;
    u64 lock_ticks = 0;
    u64 khr_ticks = 0;
    u64 submit_ticks = 0;
};

struct WaitCounters {
    TimedCount finish;
    TimedCount ring;
    TimedCount fault;
    TimedCount image_download;
    u64 readbacks_offloaded = 0;
    u64 readback_round_trip_ns = 0;
    u64 readback_wait_ns = 0;
    u64 readbacks_busy = 0;
    u64 readbacks_sync = 0;
    u64 readback_sync_ns = 0;
};

/// Submissions by cause, in the report's order: end of frame, drain,
/// interval, write, readback, wait, finish, host, other.
struct CutCounters {
    std::array<u64, 9> why{};
    u64 rpass_calls = 0;
    u64 rpass_restarts = 0;
    u64 rpass_interrupted = 0;
    u64 barriers = 0;
    u64 barrier_ended_rendering = 0;
    u64 barrier_end_all = 0;
    u64 barrier_images = 0;
    u64 raw = 0;
    u64 raw_copy = 0;
    u64 raw_compute = 0;
    u64 raw_graphics = 0;
    u64 war = 0;
    u64 dma = 0;
    u64 submission_barriers = 0;
    u64 image_only = 0;
    u64 depth_kept = 0;
    u64 src_texture = 0;
    u64 src_storage = 0;
    u64 src_feedback = 0;
    u64 src_render_target = 0;
    u64 src_depth = 0;
    u64 src_transfer = 0;
};

struct MiscCounters {
    u64 copies = 0;
    u64 fills = 0;
    u64 uploads = 0;
    u64 downloads = 0;
    u64 fault_dispatches = 0;
    u64 tile_dispatches = 0;
    u64 detile_dispatches = 0;
    u64 async_downloads = 0;
    u64 async_download_bytes = 0;
    u64 writebacks = 0;
    u64 writeback_ticks = 0;
    u64 desc_pushes = 0;
    u64 desc_skips = 0;
    u64 desc_heap_commits = 0;
    u64 desc_heap_descriptors = 0;
    u64 heap_reused = 0;
    u64 heap_fresh = 0;
    u64 heap_live = 0;
    u64 heap_pools = 0;
    // small tiled images converted on the CPU instead of by a dispatch
    u64 cpu_tiles = 0;
    u64 cpu_detiles = 0;
};

struct StreamCounters {
    u64 jobs = 0;
    u64 bytes = 0;
    u32 min_bytes = 0;
    u64 ring_full = 0;
    u64 unresolved = 0;
    u64 resident = 0;
    u64 resident_bytes = 0;
    u64 sync_waits = 0;
    u64 sync_wait_ns = 0;
};

/// Phase times of the command processor's profiled frame (time-stamp ticks).
struct CpProfile {
    enum Phase : u32 { Pop, Pipe, Rt, Bbuf, Btex, Vtx, Bar, Desc, Draw, Cs, Copy, PhaseCount };
    bool valid = false;
    u64 wall_ticks = 0;
    u64 draws = 0;
    u64 dispatches = 0;
    std::array<u64, PhaseCount> phase_ticks{};
    // Buffer binding.
    u32 calls = 0;
    u32 slots = 0;
    u32 speculative = 0;
    u32 vsharps = 0;
    u32 written = 0;
    u64 clamp_ticks = 0;
    u64 obtain_ticks = 0;
    u64 access_ticks = 0;
    u64 lane_ticks = 0;
    u32 lane_count = 0;
    u64 lane_bytes = 0;
    u64 inline_ticks = 0;
    u32 inline_count = 0;
    u64 inline_bytes = 0;
    u64 arena_ticks = 0;
    u32 arena_count = 0;
    u32 arena_hits = 0;
    u32 arena_clean = 0;
    std::array<u32, 5> arena_clean_by{}; ///< w, s, t, b, c
    u32 arena_sync = 0;
    u64 arena_sync_bytes = 0;
};

/// Everything one report shows.
struct Report {
    u64 tsc_hz = 0;
    FrameCounters frame;
    CommandProcessorCounters cp;
    PresentCounters present;
    WaitCounters waits;
    CutCounters cuts;
    MiscCounters misc;
    VideoCore::VehTracker::Summary veh{};
    StreamCounters stream;
    CopyShaderHleCounters copy_shader;
    u64 small_timer_yields = 0;
    std::string event_queues = "none";
    std::optional<GpuProfSummary> gpu_profile;
    std::optional<VideoCore::UpimgFrameProfile> uploads;
    CpProfile cp_profile;
};

/// The command processor's packet counters.
struct PacketCounters {
    u64 draws = 0;
    u64 predicated = 0;
    u64 dispatches = 0;
    u64 occlusion = 0;
    u64 set_predication = 0;
    u64 run_packets = 0;
    u64 runs = 0;
    u64 outer = 0;
    std::array<u64, 256> breakers{};
};

/// The blocks to write, in order: the ten-line block always, then the GPU
/// profile, the upload profile and the command-processor profile when
/// present.
std::vector<std::string> FormatBlocks(const Report& report);

/// Appends the four entries (those with a count) to `text`, "none" when it
/// stays empty; `render_pass` selects the form with the size tags.
void FormatTopEntries(std::string& text, const std::array<GpuProfSummary::TopEntry, 4>& entries,
                      bool render_pass);

/// The packet line; takes the six largest opcode counts out of `counters`.
std::string FormatPacketLine(PacketCounters& counters);

/// Time-stamp ticks in ms (0 when the frequency is unknown).
double TicksToMs(u64 ticks, u64 tsc_hz);

} // namespace Vulkan::Perf
