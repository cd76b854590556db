// The skip-cache and fast-path telemetry lines, every 300 frames while the
// skip-cache framework is on. The housekeeping gathers the counters into a
// `TelemetryInputs` record (draining the sources that reset when read);
// `SkipcacheTelemetry` keeps the snapshots of the counters that only grow
// and turns both into the lines, in order, each under its condition.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "gpu/shim/types.h"
#include "gpu/video_core/buffer_cache/stream_copy_lane.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/draw_counters.h"
#include "gpu/video_core/skipcache/framework.h"

namespace Vulkan {

struct TelemetryInputs {
    struct Timed {
        u64 count = 0;
        u64 ms = 0;
    };
    struct RegionLockCounts {
        u64 contended = 0;
        u64 spun = 0;
        u64 blocked = 0;
        u64 rounds_used = 0;
    };
    struct DrainFlushCounts {
        u64 fired = 0;
        u64 reach = 0;
        u64 polls = 0;
        u64 busy = 0;
        u64 drawsum = 0;
        u64 drawmax = 0;
    };
    /// Texture-cache counters since the previous report.
    struct TextureCounts {
        u64 view_hits = 0;
        u64 view_slow = 0;
        u64 view_writes = 0;
        u64 gate_calls = 0;
        u64 gate_rejects = 0;
        u64 gc_runs = 0;
        u64 gc_hard = 0;
        u64 gc_visits = 0;
        u64 gc_max_visit = 0;
        u64 gc_relinks = 0;
        u64 gc_frees = 0;
        u64 ways = 0;
        u64 entries = 0;
        std::array<u64, 4> way_hits{};
        u64 evictions = 0;
        u64 hint_probes = 0;
        u64 hint_hits = 0;
        u64 hint_none = 0;
        u64 range_walks = 0;
        u64 range_invalidated = 0;
        u64 whole_bumps = 0;
        u64 sampler_calls = 0;
        u64 sampler_slow = 0;
        u64 sampler_touches = 0;
        u64 sampler_map = 0;
    };

    VideoCore::Skipcache::Mode mode = VideoCore::Skipcache::Mode::Off;
    /// The framework's counters now (only grow in Forced mode).
    std::array<VideoCore::Skipcache::CacheCounters, VideoCore::Skipcache::kCacheCount> caches{};
    /// The draw path's counters now (they only grow).
    DrawPathCounters draw;
    bool draw_glue_memo = false;
    /// Scheduler plus rasterizer render-pass counters since the last report.
    u64 rpass_calls = 0;
    u64 rpass_restarts = 0;
    u64 rpass_interrupted = 0;
    /// finish, ring, fault, dlbuf, dlimg.
    std::array<Timed, 5> waits{};
    std::optional<RegionLockCounts> region_lock; ///< when the tracker lock spins
    std::optional<u64> interval_flushes;         ///< when the interval flush is on
    std::optional<DrainFlushCounts> drain_flush; ///< when the drain poll is on
    std::optional<TextureCounts> textures;       ///< when there is a texture cache
    /// Descriptor-delta statistics drained from the framework's two slots.
    std::array<u64, 19> desc_delta{};
    u64 push_const_probes = 0;
    u64 push_const_hits = 0;
    /// Vertex input set-ups and layout checks since the last report.
    u64 vertex_input_calls = 0;
    u64 vertex_input_sets = 0;
    u64 vertex_layout_checks = 0;
    u64 vertex_layout_builds = 0;
    std::optional<VideoCore::StreamCopyLane::Stats> lane; ///< when the lane runs
};

class SkipcacheTelemetry {
public:
    /// The lines of this report; the snapshots move to the inputs' counters.
    std::vector<std::string> Collect(const TelemetryInputs& in);

private:
    std::array<VideoCore::Skipcache::CacheCounters, VideoCore::Skipcache::kCacheCount> seen{};
    DrawPathCounters seen_draw{};
};

} // namespace Vulkan
