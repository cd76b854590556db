/*
 * Turns the environment's switches into one settings value and derives the copy lane's worker
 * count and idle time from it. The numbers are stored as read, negative ones included, so the
 * range rules are applied by the two derived getters and not at load time.
 */
#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer_settings.h"

#include <algorithm>

#include "gpu/common/settings.h"

namespace Vulkan {

RasterizerSettings RasterizerSettings::FromEnvironment() {
    using S = EmulatorSettingsImpl;
    RasterizerSettings s;
    s.host_markers = S::Flag("KS_VK_MARKERS", "DH_VK_MARKERS", false);
    // One switch drives both kinds of label, so LabelsOn gives the same answer for the host's and
    // the guest's.
    s.guest_markers = s.host_markers;
    s.null_gpu = S::Flag("KS_NULL_GPU", "DH_NULL_GPU", false);
    s.skip_caches = S::Number("KS_SKIPCACHES", "DH_SKIPCACHES", 2);
    s.readback_linear = S::Flag("KS_READBACK_LINEAR", "DH_READBACK_LINEAR", true);
    s.readbacks = S::Number("KS_READBACKS", "DH_READBACKS", 1);
    s.clamp_auto_vertices = S::Flag("KS_CLAMP_AUTO_VTX", "DH_CLAMP_AUTO_VTX", true);
    s.tracker_spin = S::Number("KS_TRACKER_SPIN", "DH_TRACKER_SPIN", 32);
    s.stream_workers = S::Number("KS_STREAM_WORKERS", "DH_STREAM_WORKERS", 0);
    s.lane_threads = S::Number("KS_STREAM_COPY_LANE_THREADS", "DH_STREAM_COPY_LANE_THREADS", 1);
    s.lane_idle_us = S::Number("KS_STREAM_COPY_IDLE_US", "DH_STREAM_COPY_IDLE_US", 20);
    s.lane_min_bytes = S::GetInstance().GetStreamCopyMinBytes();
    s.lane_spin_rounds = S::Number("KS_STREAM_COPY_SPIN_ROUNDS", "DH_STREAM_COPY_SPIN_ROUNDS", 4);
    s.perf_log = S::Flag("KS_PERF_LOG", "DH_PERF_LOG", false);
    return s;
}

u32 RasterizerSettings::LaneWorkers() const {
    if (lane_threads == 0) {
        return 2;
    }
    // Negative values end up as one worker: -3 gives 1, and 9 gives 4.
    return static_cast<u32>(std::clamp(lane_threads, 1, 4));
}

u32 RasterizerSettings::LaneIdleTicks(u64 tsc_hz) const {
    const u64 micros = static_cast<u64>(std::max(lane_idle_us, 0));
    // The 128-bit product cannot overflow for any tsc_hz, and multiplying before dividing keeps
    // the precision: 20 us at 3 GHz is 60000 ticks. A negative idle time counts as 0.
    const unsigned __int128 ticks = static_cast<unsigned __int128>(micros) * tsc_hz / 1'000'000;
    return ticks > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(ticks);
}

} // namespace Vulkan
