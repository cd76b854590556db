// Registers to the scheduler's dynamic state before a draw: viewports and
// scissors, depth and stencil tests, depth bias and bounds, primitive
// restart, culling, line width, blend constants, colour write masks and the
// attachment feedback loop. Every setter flags only a changed value, so an
// unchanged state costs no command at Commit.
#include <algorithm>
#include <bit>

#include "gpu/shim/log.h"
#include "gpu/video_core/amdgpu/primitive_type.h"
#include "gpu/video_core/amdgpu/render_enums.h"
#include "gpu/video_core/renderer_vulkan/liverpool_to_vk.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer_registers.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/target_descriptions.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/skipcache/framework.h"

namespace Vulkan {
namespace {

using namespace RasterizerRegs;

// Reinterprets the bits rather than converting the number: the registers hold IEEE floats in raw
// words, so 0x3F800000 gives 1.0f.
float AsFloat(u32 value) {
    return std::bit_cast<float>(value);
}

// Takes `count` bits from bit `first` up: Field(0x70, 4, 3) is 7. `count` must stay below 32,
// since shifting 1u by 32 is undefined.
u32 Field(u32 value, u32 first, u32 count) {
    return (value >> first) & ((1u << count) - 1);
}

bool Bit(u32 value, u32 bit) {
    return ((value >> bit) & 1) != 0;
}

// Sign-extends the low half, so 0xFFF0 is -16 and a coordinate left of the origin keeps its sign.
s32 Low16(u32 value) {
    return static_cast<s16>(value & 0xFFFF);
}

s32 High16(u32 value) {
    return static_cast<s16>(value >> 16);
}

// Signed edges with right and bottom exclusive. Right may lie before left while scissors are being
// intersected; the conversion to an extent deals with that.
struct Rect {
    s32 left, top, right, bottom;
};

} // namespace

// Intersects the screen, window and generic scissors once, then walks the viewport registers and
// gives each kept viewport that rectangle, narrowed by its own scissor when enabled. Viewports and
// scissors fill matching slots and share one count.
void Rasterizer::UpdateViewportScissorState() const {
    const AmdGpu::Regs& r = *regs;
    DynamicState& state = scheduler.GetDynamicState();
    const u32 window_tl = r[PaScWindowScissorTl];
    const bool offset_disabled = Bit(window_tl, 31);
    const s32 ox = offset_disabled ? 0 : Low16(r[PaScWindowOffset]);
    const s32 oy = offset_disabled ? 0 : High16(r[PaScWindowOffset]);
    // Window and generic corners hold 15-bit coordinates. Bit 15 of the top-left's high half is
    // the offset-disable flag read above, so without the mask it would turn the top edge negative.
    const auto masked = [](s32 v) { return v & 0x7FFF; };
    // Wraps the offset sum back to 16 bits: 0x7FFF + 1 becomes -32768, not 32768.
    const auto s16v = [](s32 v) { return static_cast<s32>(static_cast<s16>(v)); };

    // An intersection takes the largest left and top and the smallest right and bottom. The window
    // offset moves the window and generic rectangles; the screen scissor is used as it stands.
    Rect common{};
    common.left = std::max({Low16(r[PaScScreenScissorTl]), s16v(masked(Low16(window_tl)) + ox),
                            s16v(masked(Low16(r[PaScGenericScissorTl])) + ox)});
    common.top = std::max({High16(r[PaScScreenScissorTl]), s16v(masked(High16(window_tl)) + oy),
                           s16v(masked(High16(r[PaScGenericScissorTl])) + oy)});
    common.right =
        std::min({Low16(r[PaScScreenScissorBr]), s16v(masked(Low16(r[PaScWindowScissorBr])) + ox),
                  s16v(masked(Low16(r[PaScGenericScissorBr])) + ox)});
    common.bottom =
        std::min({High16(r[PaScScreenScissorBr]), s16v(masked(High16(r[PaScWindowScissorBr])) + oy),
                  s16v(masked(High16(r[PaScGenericScissorBr])) + oy)});

    if (Bit(r[PaSuScModeCntl], 16) && r[PaScWindowOffset] != 0) {
        LOG_ERROR(Render_Vulkan,
                  "PA_SU_SC_MODE_CNTL.VTX_WINDOW_OFFSET_ENABLE support is not yet implemented.");
    }

    const u32 vte = r[PaClVteCntl];
    const u32 clip = r[PaClClipCntl];
    // In this case x, y, width and height come from the device limits, capped at 16384, instead of
    // the scale and offset registers. The depth range still comes from the registers.
    const bool full_viewport =
        Bit(clip, 16) || r[AmdGpu::Reg::VgtPrimitiveType] ==
                             static_cast<u32>(AmdGpu::PrimitiveType::RectList);
    const bool unrestricted = instance.IsDepthRangeUnrestrictedSupported();
    const bool vport_scissor = Bit(r[PaScModeCntl0], 1);

    std::array<VkViewport, DynamicState::kMaxViewports> viewports{};
    std::array<VkRect2D, DynamicState::kMaxViewports> scissors{};
    u32 count = 0;
    for (u32 i = 0; i < DynamicState::kMaxViewports; ++i) {
        const u32 base = PaClVportXscale + i * kViewportStride;
        // The raw x scale decides whether a viewport is in use, before its enable bit is looked
        // at. Kept viewports are packed: if only 0 and 2 are in use they land in slots 0 and 1, so
        // registers are indexed by `i` and outputs by `count`.
        if (AsFloat(r[base]) == 0.0f) {
            continue;
        }
        // A scale whose enable bit is clear counts as 1 and an offset as 0, here and for x and y
        // below.
        const float zscale = Bit(vte, 4) ? AsFloat(r[base + 4]) : 1.0f;
        const float zoffset = Bit(vte, 5) ? AsFloat(r[base + 5]) : 0.0f;
        // Bit 19 selects clip-space depth from 0 to 1, otherwise from -1 to 1. With scale 0.5 and
        // offset 0.5 the second form gives 0 to 1; the first gives 0.5 to 1.
        float min_depth = Bit(clip, 19) ? zoffset : zoffset - zscale;
        float max_depth = zoffset + zscale;
        // Without the unrestricted depth range extension Vulkan takes only depths within 0 to 1,
        // so a range of -0.5 to 1.5 is cut to 0 to 1.
        if (!unrestricted) {
            min_depth = std::max(min_depth, 0.0f);
            max_depth = std::min(max_depth, 1.0f);
        }
        VkViewport& vp = viewports[count];
        if (full_viewport) {
            vp.x = 0.0f;
            vp.y = 0.0f;
            vp.width = static_cast<float>(std::min(instance.GetMaxViewportWidth(), 16384u));
            vp.height = static_cast<float>(std::min(instance.GetMaxViewportHeight(), 16384u));
        } else {
            const float xscale = Bit(vte, 0) ? AsFloat(r[base + 0]) : 1.0f;
            const float xoffset = Bit(vte, 1) ? AsFloat(r[base + 1]) : 0.0f;
            const float yscale = Bit(vte, 2) ? AsFloat(r[base + 2]) : 1.0f;
            const float yoffset = Bit(vte, 3) ? AsFloat(r[base + 3]) : 0.0f;
            // Clip space -1 to 1 maps to offset - scale up to offset + scale. Scale 960 and offset
            // 960 give x 0, width 1920. A y scale of -540 with offset 540 gives y 1080, height
            // -1080, which is how Vulkan expresses a flipped viewport.
            vp.x = xoffset - xscale;
            vp.y = yoffset - yscale;
            vp.width = 2.0f * xscale;
            vp.height = 2.0f * yscale;
        }
        vp.minDepth = min_depth;
        vp.maxDepth = max_depth;

        Rect rect = common;
        if (vport_scissor) {
            // Clears bit 15 of both halves, so these corners cannot come out negative when
            // sign-extended.
            const u32 tl = r[PaScVportScissor0Tl + 2 * i] & 0x7FFF7FFF;
            const u32 br = r[PaScVportScissor0Br + 2 * i] & 0x7FFF7FFF;
            rect.left = std::max(rect.left, Low16(tl));
            rect.top = std::max(rect.top, High16(tl));
            // The clamp to 0 has to come before the unsigned minimum: -5 would otherwise become
            // 4294967291 and lose to the register's edge, widening the scissor.
            rect.right = static_cast<s32>(
                std::min<u32>(static_cast<u32>(std::max(rect.right, 0)), br & 0xFFFF));
            rect.bottom = static_cast<s32>(
                std::min<u32>(static_cast<u32>(std::max(rect.bottom, 0)), br >> 16));
        }
        // An empty rectangle (right before left) is a zero extent, never a
        // wrapped one, and Vulkan takes no negative offset.
        const s32 left = std::max(rect.left, 0);
        const s32 top = std::max(rect.top, 0);
        // The extent is measured from the clamped corner: left -10 and right 50 give offset 0 and
        // width 50, not 60.
        scissors[count] = VkRect2D{
            .offset = {left, top},
            .extent = {static_cast<u32>(std::max(std::max(rect.right, 0) - left, 0)),
                       static_cast<u32>(std::max(std::max(rect.bottom, 0) - top, 0))}};
        ++count;
    }
    if (count == 0) {
        viewports[0] = VkViewport{-1.0f, -1.0f, 1.0f, 1.0f, 0.0f, 1.0f};
        scissors[0] = VkRect2D{{0, 0}, {1, 1}};
        count = 1;
    }
    state.SetViewports(viewports.data(), count);
    state.SetScissors(scissors.data(), count);
}

// Sets each enable first and its details only when the enable is on. Details of a disabled test
// keep their former values, and a flag still pending on them can outlive Commit, which is why the
// memo remembers the leftover dirty flags.
void Rasterizer::UpdateDepthStencilState() const {
    using LiverpoolToVK::CompareOp;
    using LiverpoolToVK::StencilOp;
    const AmdGpu::Regs& r = *regs;
    DynamicState& state = scheduler.GetDynamicState();
    const u32 control = r[DbDepthControl];
    const u32 render_control = r[DbRenderControl];

    const AmdGpu::DepthBuffer buffer = DepthBufferOf(r);
    const bool z_enable = Bit(control, 1);
    // The register may ask for a depth test with no depth buffer bound; the test is then off, and
    // in Vulkan that stops depth writes too.
    const bool depth_test = z_enable && buffer.HasDepth();
    state.SetDepthTestEnabled(depth_test);
    if (z_enable && depth_test) {
        // Bit 0 of the render control blocks depth writes even when the write bit is on.
        state.SetDepthWriteEnabled(Bit(control, 2) && !Bit(render_control, 0));
        state.SetDepthCompareOp(static_cast<u32>(
            CompareOp(static_cast<AmdGpu::CompareFunc>(Field(control, 4, 3)))));
    }

    const bool bounds = Bit(control, 3);
    if (bounds && !instance.IsDepthBoundsSupported()) {
        LOG_WARNING_ONCE(Render_Vulkan, "Depth bounds test ignored: the device lacks the "
                                        "depthBounds feature, so draws pass outside the bounds");
    }
    state.SetDepthBoundsTestEnabled(bounds);
    if (bounds) {
        state.SetDepthBounds(AsFloat(r[DbDepthBoundsMin]), AsFloat(r[DbDepthBoundsMax]));
    }

    const u32 mode = r[PaSuScModeCntl];
    // Vulkan has a single bias for both faces, so any of the three enables turns it on. Front
    // values win when bit 11 is set; back values serve when only bit 12 or 13 is.
    const bool bias = Bit(mode, 11) || Bit(mode, 12) || Bit(mode, 13);
    state.SetDepthBiasEnabled(bias);
    if (bias) {
        const bool front = Bit(mode, 11);
        const u32 scale = front ? r[PaSuPolyOffsetFrontScale] : r[PaSuPolyOffsetBackScale];
        const u32 offset = front ? r[PaSuPolyOffsetFrontOffset] : r[PaSuPolyOffsetBackOffset];
        // The slope register counts in sixteenths: 16.0 becomes a slope factor of 1.0.
        state.SetDepthBias(AsFloat(offset), AsFloat(r[PaSuPolyOffsetClamp]),
                           AsFloat(scale) * 0.0625f);
    }

    if (!Bit(control, 0)) {
        state.SetStencilTestEnabled(false);
        return;
    }
    const bool stencil = buffer.HasStencil();
    state.SetStencilTestEnabled(stencil);
    if (!stencil) {
        return;
    }
    const u32 ops = r[DbStencilControl];
    // With this bit clear the back face takes the front's operations, reference and masks, and the
    // back registers are not read.
    const bool backface = Bit(control, 7);
    const auto stencil_op = [&](u32 first) {
        return static_cast<u32>(StencilOp(static_cast<AmdGpu::StencilFunc>(Field(ops, first, 4))));
    };
    const auto compare = [&](u32 first) {
        return static_cast<u32>(
            CompareOp(static_cast<AmdGpu::CompareFunc>(Field(control, first, 3))));
    };
    // Each face has three four-bit operations, the front's from bit 0 and the back's from bit 12.
    // The compare functions come from the depth control instead, at bits 8 and 20.
    const StencilOps front_ops{stencil_op(0), stencil_op(4), stencil_op(8), compare(8)};
    const StencilOps back_ops =
        backface ? StencilOps{stencil_op(12), stencil_op(16), stencil_op(20), compare(20)}
                 : front_ops;
    state.SetStencilOps(front_ops, back_ops);

    const u32 front_ref = r[DbStencilRefMask];
    const u32 back_ref = backface ? r[DbStencilRefMaskBf] : front_ref;
    // Tells whether any of the face's three operations has code 4, the replace operation, which
    // writes the reference value.
    const auto replaces = [&](u32 first) {
        return Field(ops, first, 4) == 4 || Field(ops, first + 4, 4) == 4 ||
               Field(ops, first + 8, 4) == 4;
    };
    const bool front_replaces = replaces(0);
    const bool back_replaces = backface ? replaces(12) : front_replaces;
    // The register has a test value in its low byte and a replace value in its top byte, but
    // Vulkan has one reference per face. For 0x05FFFF01 the reference is 5 if the face replaces,
    // else 1.
    const auto reference = [](u32 refmask, bool replace) {
        return replace ? Field(refmask, 24, 8) : Field(refmask, 0, 8);
    };
    state.SetStencilReferences(reference(front_ref, front_replaces),
                               reference(back_ref, back_replaces));
    const bool clear = Bit(render_control, 1);
    // A zero write mask leaves the stored stencil untouched whatever the operations say.
    state.SetStencilWriteMasks(clear ? 0 : Field(front_ref, 16, 8),
                               clear ? 0 : Field(back_ref, 16, 8));
    state.SetStencilCompareMasks(Field(front_ref, 8, 8), Field(back_ref, 8, 8));

    // Functions 0 and 7 (never and always) do not look at the reference, so differing values
    // matter only for 1 to 6.
    const auto conflicting = [](u32 refmask, u32 func) {
        return func >= 1 && func <= 6 && Field(refmask, 24, 8) != Field(refmask, 0, 8);
    };
    if ((front_replaces && conflicting(front_ref, Field(control, 8, 3))) ||
        (backface && back_replaces && conflicting(back_ref, Field(control, 20, 3)))) {
        LOG_WARNING(Render_Vulkan, "Stencil test requires test_val while ReplaceOp requires "
                                   "op_val; the stencil test will use op_val");
    }
}

// Restart depends on both the register and what the device allows for the topology; discard,
// culling and winding follow straight from register bits.
void Rasterizer::UpdatePrimitiveState(bool is_indexed) const {
    const AmdGpu::Regs& r = *regs;
    DynamicState& state = scheduler.GetDynamicState();
    const auto type = static_cast<AmdGpu::PrimitiveType>(r[AmdGpu::Reg::VgtPrimitiveType]);
    bool restart = false;
    if (Bit(r[VgtMultiPrimIbResetEn], 0)) {
        const vk::PrimitiveTopology topology = LiverpoolToVK::PrimitiveType(type);
        const bool is_list = topology == vk::PrimitiveTopology::ePointList ||
                             topology == vk::PrimitiveTopology::eLineList ||
                             topology == vk::PrimitiveTopology::eTriangleList ||
                             topology == vk::PrimitiveTopology::eLineListWithAdjacency ||
                             topology == vk::PrimitiveTopology::eTriangleListWithAdjacency;
        // Vulkan allows restart on list topologies only with the list-restart feature, and on
        // patch lists only with a further one. Lacking the latter, the three types named below go
        // without restart.
        if (is_list && !instance.IsListRestartSupported()) {
            restart = false;
        } else if (instance.IsPatchListRestartSupported()) {
            restart = true;
        } else {
            restart = type != AmdGpu::PrimitiveType::PatchPrimitive &&
                      type != AmdGpu::PrimitiveType::RectList &&
                      type != AmdGpu::PrimitiveType::QuadList;
        }
        // Vulkan fixes the restart index at all ones for the index width, so another register
        // value cannot be honoured. A non-indexed draw reads no indices and skips the check.
        if (restart && is_indexed) {
            const u32 index = r[VgtMultiPrimIbResetIndx];
            ASSERT_MSG(index == 0xFFFF || index == 0xFFFFFFFF,
                       "Primitive restart index other than -1 is not supported yet");
        }
    }
    state.SetPrimitiveRestartEnabled(restart);
    state.SetRasterizerDiscardEnabled(Bit(r[PaClClipCntl], 22));
    const u32 mode = r[PaSuScModeCntl];
    // Types for which culling does not apply get mode 0, so leftover cull bits in the register
    // cannot drop them.
    state.SetCullMode(LiverpoolToVK::IsPrimitiveCulled(type)
                          ? static_cast<u32>(LiverpoolToVK::CullMode(
                                static_cast<AmdGpu::CullMode>(Field(mode, 0, 2))))
                          : 0u);
    state.SetFrontFace(
        static_cast<u32>(LiverpoolToVK::FrontFace(static_cast<AmdGpu::FrontFace>(Field(mode, 2, 1)))));
}

// Probes the memo and, unless a hit may be skipped, runs the full update, commits it and stores a
// new record. Returns true only when the cache is enabled outside validate-only mode and the
// draw-glue memo is on; the unmemoized path returns false.
bool Rasterizer::UpdateDynamicState(const GraphicsPipelineView& pipeline, bool is_indexed) {
    using VideoCore::Skipcache::CacheId;
    using VideoCore::Skipcache::CacheState;
    auto& framework = VideoCore::Skipcache::Framework::Instance();
    DynamicState& state = scheduler.GetDynamicState();
    if (!memo_switches.dyn_state_memo || !MemosOn() ||
        !framework.ShouldProbe(CacheId::DynamicState)) {
        UpdateDynamicStateFull(pipeline, is_indexed);
        state.Commit(instance, scheduler.CommandBuffer());
        return false;
    }
    auto& cache = framework.Cache(CacheId::DynamicState);
    // The leading 1 keeps a real key apart from 0, the empty record. An indexed draw without
    // feedback loop gives 5; with it, 7. Both inputs belong in the key because the full update
    // reads them and neither is a register.
    const u32 key = 1 + 2 * u32{attachment_feedback_loop} + 4 * u32{is_indexed};
    const u64 lane_stamp = DynLaneStamp();
    const u64 all_stamp = AllWritesStamp();
    // Counts how often each stamp moved since the last draw that got here. These figures do not
    // affect the hit decision.
    DrawMemoCounters& moves = draw_counters.memos;
    moves.dyn_stamp_moves += lane_stamp != moves.dyn_last_lane ? 1 : 0;
    moves.dyn_all_moves += all_stamp != moves.dyn_last_all ? 1 : 0;
    moves.dyn_last_lane = lane_stamp;
    moves.dyn_last_all = all_stamp;
    const u64 pipeline_gen = framework.pipeline_epoch.load(std::memory_order_relaxed);
    const bool usable = cache.State() == CacheState::Enabled &&
                        framework.GetMode() != VideoCore::Skipcache::Mode::ValidateOnly;
    ++cache.counters.eligible;
    const bool hit =
        DynMemoProbe(cache.counters, pipeline, key, lane_stamp, state.epoch, pipeline_gen);
    bool verify = false;
    if (hit) {
        switch (CountMemoHit(CacheId::DynamicState)) {
        // Returns before Commit, so a skipped draw records no dynamic-state command at all.
        case MemoHitUse::Skip:
            return draw_glue_memo;
        case MemoHitUse::Verify:
            verify = true;
            break;
        case MemoHitUse::Learn:
            break;
        }
    }
    // Setters flag only changed values, so after a true hit the full update must leave these flags
    // as they were. A new flag means the memo would have skipped a real change.
    const u32 dirty_before = state.dirty;
    UpdateDynamicStateFull(pipeline, is_indexed);
    if (verify) {
        if (state.dirty == dirty_before) {
            framework.RecordVerifyClean(static_cast<u32>(CacheId::DynamicState));
        } else {
            dyn_memo.key = 0;
            framework.RecordDivergence(static_cast<u32>(CacheId::DynamicState),
                                       "dirty bit set under would-hit");
        }
    }
    state.Commit(instance, scheduler.CommandBuffer());
    // Must follow Commit: the record holds the dirty flags Commit leaves behind. Stored earlier,
    // it would hold flags about to be cleared and the next comparison would fail. The stamp and
    // pipeline generation are those sampled before the update.
    DynMemoStore(pipeline, key, lane_stamp, state.epoch, pipeline_gen);
    if (!hit) {
        ++cache.counters.populated;
        cache.verify_next = 1;
    }
    return usable && draw_glue_memo;
}

// Feeds the scheduler's state without committing it; the caller does that. Anything read here that
// is neither a register nor part of the pipeline must also be in the memo's key, as the feedback
// loop flag is.
void Rasterizer::UpdateDynamicStateFull(const GraphicsPipelineView& pipeline, bool is_indexed) {
    const AmdGpu::Regs& r = *regs;
    DynamicState& state = scheduler.GetDynamicState();
    UpdateViewportScissorState();
    UpdateDepthStencilState();
    UpdatePrimitiveState(is_indexed);
    // The register counts in eighths: 8 gives a width of 1.0.
    state.SetLineWidth(static_cast<float>(r[PaSuLineCntl]) * 0.125f);
    state.SetBlendConstants({AsFloat(r[CbBlendRed]), AsFloat(r[CbBlendGreen]),
                             AsFloat(r[CbBlendBlue]), AsFloat(r[CbBlendAlpha])});
    // The masks come from the pipeline, not the registers, so two pipelines under equal registers
    // can still need different state.
    std::array<u32, 8> masks{};
    for (u32 i = 0; i < 8; ++i) {
        masks[i] = static_cast<u32>(pipeline.color_write_masks[i]);
    }
    state.SetColorWriteMasks(masks);
    state.SetAttachmentFeedbackLoopEnabled(attachment_feedback_loop ? 1 : 0);
}

} // namespace Vulkan
