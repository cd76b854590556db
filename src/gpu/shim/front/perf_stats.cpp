/*
 * Holds the single set of performance counters and the single debug state that the whole process
 * shares. Reset zeroes the counters one after another, while the debug state's frame count and
 * upscaling flag live apart and keep their values.
 */
#include "gpu/shim/front/perf_stats.h"

namespace VideoCore {

PerfStats g_perf_stats;

void PerfStats::Reset() {
    // The list is kept by hand: a counter added to PerfStats must be added here too, or it keeps
    // growing across reports.
    for (std::atomic<u64>* counter :
         {&submit_lock_waits, &submit_lock_wait_ticks, &submit_and_flip_calls, &submit_done_calls,
          &presented_flips, &idle_frames, &small_timer_yields, &barrier_commands,
          &barrier_ended_rendering, &barrier_images, &barrier_image_only, &barrier_memory,
          &barrier_raw, &barrier_raw_copy, &barrier_raw_compute, &barrier_raw_graphics,
          &barrier_war, &barrier_end_all, &barrier_submissions, &barrier_transits, &cp_busy_ticks,
          &cp_idle_ticks, &cp_idle_visits, &vo_wait_count, &vo_wait_ticks, &reg_wait_count,
          &reg_wait_ticks, &transfer_copies, &transfer_fills, &image_uploads,
          &image_downloads, &detile_dispatches, &tile_dispatches, &cpu_detiles, &cpu_tiles,
          &present_getframe_ticks, &present_acquire_ticks, &present_prepare_ticks,
          &present_lock_ticks, &present_khr_ticks, &present_submit_ticks, &image_src_texture,
          &image_src_storage, &image_src_feedback, &image_src_render_target, &image_src_depth,
          &barrier_depth_kept, &fault_dispatches, &async_image_downloads,
          &async_image_download_bytes, &image_writebacks, &image_writeback_ticks,
          &descriptor_pushes, &descriptor_skips, &descriptor_heap_commits,
          &descriptor_heap_descriptors}) {
        // Each store is atomic on its own, but the loop as a whole is not: an add made meanwhile
        // survives only if its counter was already cleared.
        counter->store(0, std::memory_order_relaxed);
    }
}

// Built on the first call, which C++ makes safe even when several threads arrive together.
DebugState& DebugStateInstance() {
    static DebugState state;
    return state;
}

} // namespace VideoCore
