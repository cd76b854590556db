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
};

/// The draw-glue memo (draws that reuse targets, rendering and dynamic state).
struct DrawGlueCounters {
    u64 probes = 0;
    u64 hits = 0;
    u64 entry = 0; ///< the target part missed
    u64 bind = 0;  ///< the rendering-state part missed
    u64 dyn = 0;   ///< the dynamic-state part missed
    u64 arms = 0;
    u64 div = 0;
};

/// Resource binding's scratch and plan statistics.
struct BindingCounters {
    u64 scratch_calls = 0;
    u64 scratch_binds = 0;
    u64 scratch_bind_max = 0;
    u64 scratch_infos = 0;
    u64 scratch_info_max = 0;
    u64 plan_binds = 0;
    u64 plan_hits = 0;
    u64 plan_builds = 0;
    u64 plan_dyn = 0;
    u64 plan_defer = 0;
    u64 plan_mismatch = 0;
    u64 plan_flat = 0;
};

/// The copy-list shader turned into buffer copies.
struct CopyShaderCounters {
    u64 count = 0;    ///< dispatches replaced
    u64 isolated = 0; ///< ... that made a batch of their own
    u64 bytes = 0;    ///< bytes copied
};

/// Everything above, as the rasterizer keeps it.
struct DrawPathCounters {
    DrawMemoCounters memos;
    DrawGlueCounters glue;
    BindingCounters binding;
    CopyShaderCounters copy_shader;
};

} // namespace Vulkan
