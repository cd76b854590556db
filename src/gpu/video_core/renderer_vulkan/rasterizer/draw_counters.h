// Plain counters the draw, binding and dispatch paths add to on the
// command-processor thread, and the periodic telemetry and performance log
// read (and reset, or re-snapshot). One record per owner; each is written
// only by its owner's code and read only by the housekeeping.
#pragma once

#include "gpu/shim/types.h"

namespace Vulkan {

/// Render-target and rendering-state memos: the guard outcomes beyond the
/// skip-cache framework's own counters.
struct DrawMemoCounters {
    u64 br_vdepth = 0;   ///< depth-control bits differed at a probe
    u64 br_vcolor = 0;   ///< colour-control bits differed
    u64 br_vfbl = 0;     ///< the feedback-loop flag differed
    u64 br_same = 0;     ///< a population stored the state already remembered
    u64 br_sameopen = 0; ///< ... while rendering was still open
    u64 br_memok = 0;    ///< a newer memory generation accepted by the write marks
    u64 rt_stamp_moves = 0; ///< target-memo calls that saw the lane stamp move
    u64 rt_all_moves = 0;   ///< ... that saw the all-writes stamp move
    u64 dyn_all_moves = 0;  ///< dynamic-state memo calls that saw the all-writes stamp move
    u64 dyn_stamp_moves = 0; ///< ... that saw the dynamic-state stamp move
    // The stamps the target and dynamic-state memos last saw (not counters:
    // the moves above are counted against them).
    u64 rt_last_lane = 0;
    u64 rt_last_all = 0;
    u64 dyn_last_lane = 0;
    u64 dyn_last_all = 0;
};

/// The draw-glue memo (draws that reuse targets, rendering and dynamic state).
struct DrawGlueCounters {
    u64 probes = 0;
    u64 hits = 0;
    u64 entry = 0; ///< the target part missed
    u64 bind = 0;  ///< the rendering-state part missed
    u64 dyn = 0;   ///< the dynamic-state part missed
    u64 arms = 0;
    u64 div = 0; ///< a reused draw that verification found different
};

/// Resource binding: buffer binding, the write plans and the viewport memo.
struct BindingCounters {
    u64 buffer_calls = 0;     ///< buffer-binding calls
    u64 buffers_bound = 0;    ///< buffer resources bound
    u64 buffers_max = 0;      ///< the most in one call
    u64 buffer_infos = 0;     ///< buffer infos appended
    u64 buffer_infos_max = 0; ///< the most appended in one call
    u64 binds = 0;            ///< BindResources calls
    u64 plan_hits = 0;
    u64 plan_builds = 0;
    u64 plan_dyn = 0;   ///< plans refused for per-level image arrays
    u64 plan_defer = 0; ///< plans deferred by a bind miss
    u64 plan_mismatch = 0;
    u64 plan_flat = 0;
    u64 vp_probes = 0;    ///< viewport-memo probes
    u64 vp_hits = 0;      ///< ... that found the generation unchanged
    u64 offsets_used = 0; ///< push-data offset slots used, summed over the binds
    u64 shared_memory_refused = 0;
    u64 lean_descriptions = 0; ///< image descriptions filled lean
    u64 full_descriptions = 0; ///< ... reset and filled whole
};

/// The copy-list shader turned into buffer copies, since the performance
/// report last read and reset them.
struct CopyShaderHleCounters {
    u64 count = 0;    ///< list entries copied
    u64 isolated = 0; ///< entries that made a copy command of their own
    u64 bytes = 0;    ///< bytes copied
    u64 declined = 0; ///< dispatches handed back to the real shader
};

/// Everything above, as the rasterizer keeps it.
struct DrawPathCounters {
    DrawMemoCounters memos;
    DrawGlueCounters glue;
    BindingCounters binding;
};

} // namespace Vulkan
