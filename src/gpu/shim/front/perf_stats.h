// Process-wide performance counters and the debug frame counter. Writers
// add atomically; the rasterizer's periodic report reads and resets.
#pragma once

#include <atomic>

#include "gpu/shim/types.h"

namespace VideoCore {

struct PerfStats {
    // Gnm driver
    std::atomic<u64> submit_lock_waits{0};
    std::atomic<u64> submit_lock_wait_ticks{0};
    std::atomic<u64> submit_and_flip_calls{0};
    std::atomic<u64> submit_done_calls{0};
    // video out
    std::atomic<u64> presented_flips{0};
    std::atomic<u64> idle_frames{0};
    // event queues
    std::atomic<u64> small_timer_yields{0};
    // transfer runtime barriers, by their report labels
    std::atomic<u64> barrier_commands{0};       // bar=
    std::atomic<u64> barrier_ended_rendering{0}; // endr=
    std::atomic<u64> barrier_images{0};         // img=
    std::atomic<u64> barrier_image_only{0};     // img_only=
    std::atomic<u64> barrier_memory{0};         // dma=
    std::atomic<u64> barrier_raw{0};            // raw=
    std::atomic<u64> barrier_raw_copy{0};       // cp=
    std::atomic<u64> barrier_raw_compute{0};    // cs=
    std::atomic<u64> barrier_raw_graphics{0};   // gx=
    std::atomic<u64> barrier_war{0};            // war=
    std::atomic<u64> barrier_end_all{0};        // eall=
    std::atomic<u64> barrier_submissions{0};    // sub=
    std::atomic<u64> barrier_transits{0};       // xfer=
    // command processor
    std::atomic<u64> cp_busy_ticks{0};
    std::atomic<u64> cp_idle_ticks{0};
    std::atomic<u64> cp_idle_visits{0};
    std::atomic<u64> vo_wait_count{0};
    std::atomic<u64> vo_wait_ticks{0};
    std::atomic<u64> reg_wait_count{0};
    std::atomic<u64> reg_wait_ticks{0};
    // transfer runtime operations (GPU_MISC line)
    std::atomic<u64> transfer_copies{0};        // copy=
    std::atomic<u64> transfer_fills{0};         // fill=
    std::atomic<u64> image_uploads{0};          // upimg=
    std::atomic<u64> image_downloads{0};        // dnimg=
    // tile manager dispatches
    std::atomic<u64> detile_dispatches{0};
    std::atomic<u64> tile_dispatches{0};
    // small tiled images converted on the CPU instead
    std::atomic<u64> cpu_detiles{0};
    std::atomic<u64> cpu_tiles{0};
    // presenter phases in time-stamp-counter ticks, by their PRESENT labels
    std::atomic<u64> present_getframe_ticks{0}; // getframe=
    std::atomic<u64> present_acquire_ticks{0};  // acq=
    std::atomic<u64> present_prepare_ticks{0};  // prep=
    std::atomic<u64> present_lock_ticks{0};     // lock=
    std::atomic<u64> present_khr_ticks{0};      // khr=
    std::atomic<u64> present_submit_ticks{0};   // sub=
    // performance log: image-barrier sources, fault parsing, image
    // write-backs and descriptor binding, by their report labels
    std::atomic<u64> image_src_texture{0};          // img_src tex=
    std::atomic<u64> image_src_storage{0};          // stor=
    std::atomic<u64> image_src_feedback{0};         // fbl=
    std::atomic<u64> image_src_render_target{0};    // rt=
    std::atomic<u64> image_src_depth{0};            // db=
    std::atomic<u64> barrier_depth_kept{0};         // db_kept=
    std::atomic<u64> fault_dispatches{0};           // fault_d=
    std::atomic<u64> async_image_downloads{0};      // async_img=count
    std::atomic<u64> async_image_download_bytes{0}; // async_img=/KB
    std::atomic<u64> image_writebacks{0};           // bg=count
    std::atomic<u64> image_writeback_ticks{0};      // bg=/ms
    std::atomic<u64> descriptor_pushes{0};          // desc push=
    std::atomic<u64> descriptor_skips{0};           // hit=
    std::atomic<u64> descriptor_heap_commits{0};    // heap=
    std::atomic<u64> descriptor_heap_descriptors{0}; // upd=

    /// Every counter back to 0.
    void Reset();
};

extern PerfStats g_perf_stats;

/// The debug frame counter: one per sceGnmSubmitDone and one per present.
struct DebugState {
    std::atomic<u32> frame_count{0};
    /// Set by the FSR pass: whether the last prepared frame was upscaled.
    std::atomic<bool> fsr_active{false};
    void IncFrame() {
        frame_count.fetch_add(1, std::memory_order_relaxed);
    }
    u32 FrameNumber() const {
        return frame_count.load(std::memory_order_relaxed);
    }
};

DebugState& DebugStateInstance();

} // namespace VideoCore
