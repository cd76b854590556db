// The records of the draw path's memos: what each remembers so that a draw
// whose inputs did not change skips the pipeline bind, the render-target
// search, the rendering setup or the dynamic-state update. Plain data; the
// probes that fill and compare them are the rasterizer's (draw_memos.cpp).
// Every record starts invalid (zero) and is used on the command-processor
// thread only.
#pragma once

#include <array>

#include "gpu/shim/types.h"
#include "gpu/video_core/renderer_vulkan/vk_common.h"
#include "gpu/video_core/renderer_vulkan/vk_render_state.h"
#include "gpu/video_core/skipcache/framework.h"
#include "gpu/video_core/texture_cache/texture_cache.h"

namespace Vulkan {

struct GraphicsPipelineView;

/// The memo switches, all on when the skip-cache framework is.
struct DrawMemoSwitches {
    u8 dyn_state_memo = 0;
    /// DYNSTATE keys on the dynamic-state register stamp and the pipeline's
    /// write masks instead of the all-writes stamp and the pipeline.
    u8 dyn_stamp_lane = 0;
    /// RTMEMO and BR key on the render-target register stamp and pipeline
    /// contents instead of the all-writes stamp and the pipeline.
    u8 stamp_lane = 0;
    /// BR accepts a newer memory generation when its targets were written by
    /// the GPU lately.
    u8 memory_tolerant = 0;
};

/// The pipelines known bound in the current command buffer, per bind point
/// ([0] graphics, [1] compute).
struct PipelineBindMemo {
    std::array<vk::Pipeline, 2> bound_pipeline{};
    std::array<u64, 2> bound_epoch{};
    u64 bound_tick = 0;
};

/// Render-target preparation memo: the target images a register state found.
struct RtMemo {
    u8 valid = 0;
    u64 stamp = 0;
    u64 image_gen = 0;
    u64 pipeline_gen = 0;
    const GraphicsPipelineView* pipeline = nullptr;
    u32 color_mask = 0;
    u32 depth_control = 0; ///< DB_DEPTH_CONTROL bits 0-2
    u32 color_control = 0; ///< CB_COLOR_CONTROL bits 3-6
    u32 count = 0;
    std::array<s32, 8> color_ids{};
    std::array<VideoCore::TextureCache::ImageDesc, 8> color_descs{};
    s32 depth_id = -1;
    VideoCore::TextureCache::ImageDesc depth_desc{};
};

/// What must still hold of one attachment for a remembered rendering state.
struct BrAttachmentGuard {
    u64 meta_addr = 0;   ///< CMASK or HTILE address; 0 when none
    u32 image_id = ~0u;  ///< ~0u: no image
    u64 image_stamp = 0; ///< the image's uid
    const void* backing = nullptr;
    u32 backing_id = 0;     ///< index of the backing in the image's list
    u64 backing_stamp = 0;  ///< the backing's layout-state stamp
    u32 layout = 0;         ///< the backing's layout at population
    u32 first_level = 0;
    u32 first_layer = 0;
    u32 level_count = 0;
    u32 layer_count = 0;
};

/// Rendering-setup memo: the state BeginRendering built and its guards.
struct BrMemo {
    u8 valid = 0;
    u8 feedback = 0;
    u8 has_depth = 0;
    u32 count = 0;
    const GraphicsPipelineView* pipeline = nullptr;
    VideoCore::Skipcache::DrawToken token{};
    u64 meta_gen = 0;
    u64 layout_gen = 0;
    RenderState render_state{};
    std::array<BrAttachmentGuard, 8> color_guards{};
    BrAttachmentGuard depth_guard{};
    u32 color_mask = 0;
    std::array<u8, 8> samples{};
    u32 depth_control = 0;
    u32 color_control = 0;
};

/// Dynamic-state memo.
struct DynMemo {
    u32 key = 0; ///< 0: empty
    u64 stamp = 0;
    u64 epoch = 0;
    u64 pipeline_gen = 0;
    const GraphicsPipelineView* pipeline = nullptr;
    std::array<u32, 8> write_masks{};
    /// The dirty flags the commit left (states whose conditions did not
    /// hold): any other value means someone else changed the state.
    u32 dirty = 0;
};

/// The draw-glue memo: a draw whose registers and pipeline equal the last
/// armed draw's reuses its targets, rendering state and dynamic state. Its
/// counters are the draw path's (draw_counters.h).
struct GlueMemo {
    u8 armed = 0;
    u64 stamp = 0;
    const GraphicsPipelineView* pipeline = nullptr;
};

/// What a probe hit may do under its cache's state (the hit is counted):
/// skip the work, run it and compare (verify), or run it and only learn.
enum class MemoHitUse : u8 { Skip, Verify, Learn };

inline MemoHitUse CountMemoHit(VideoCore::Skipcache::CacheId id) {
    using namespace VideoCore::Skipcache;
    Framework& framework = Framework::Instance();
    CacheRecord& cache = framework.Cache(id);
    ++cache.counters.hits;
    const CacheState state = cache.State();
    if (state == CacheState::Learning) {
        return MemoHitUse::Learn;
    }
    if (state == CacheState::Enabled && framework.GetMode() != Mode::ValidateOnly &&
        !framework.ShouldVerify(id)) {
        return MemoHitUse::Skip;
    }
    return MemoHitUse::Verify;
}

} // namespace Vulkan
