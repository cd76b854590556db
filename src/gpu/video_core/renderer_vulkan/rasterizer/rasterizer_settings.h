// The switches the rasterizer reads once, when it is built (each KS_ name
// falls back to its DH_ twin), and the values derived from them.
#pragma once

#include "gpu/shim/types.h"

namespace Vulkan {

struct RasterizerSettings {
    bool host_markers = false;   ///< KS_VK_MARKERS: labels the system adds
    bool guest_markers = false;  ///< KS_VK_MARKERS: labels of the guest's marker packets
    bool null_gpu = false;       ///< KS_NULL_GPU: not bound to the command processor
    s32 skip_caches = 2;         ///< KS_SKIPCACHES: the skip-cache framework's mode
    bool readback_linear = true; ///< KS_READBACK_LINEAR
    s32 readbacks = 1;           ///< KS_READBACKS: the buffer cache's readbacks mode
    bool clamp_auto_vertices = true; ///< KS_CLAMP_AUTO_VTX
    s32 tracker_spin = 32;       ///< KS_TRACKER_SPIN
    s32 stream_workers = 0;      ///< KS_STREAM_WORKERS: nonzero starts the copy lane
    s32 lane_threads = 1;        ///< KS_STREAM_COPY_LANE_THREADS
    s32 lane_idle_us = 20;       ///< KS_STREAM_COPY_IDLE_US
    u32 lane_min_bytes = 192;    ///< KS_STREAM_COPY_MIN_BYTES
    s32 lane_spin_rounds = 4;    ///< KS_STREAM_COPY_SPIN_ROUNDS
    bool perf_log = false;       ///< KS_PERF_LOG

    /// Reads the environment now (not the process-wide cached values, so
    /// that every rasterizer built sees the environment of its time).
    static RasterizerSettings FromEnvironment();

    /// Copy-lane workers: 2 for 0, else the value capped at 4.
    u32 LaneWorkers() const;
    /// Whether lane copies are drained by their workers (more than one
    /// stream worker asked for).
    bool LaneRemote() const {
        return stream_workers != 1;
    }
    /// The lane's idle time in counter ticks, capped at 32 bits.
    u32 LaneIdleTicks(u64 tsc_hz) const;
};

} // namespace Vulkan
