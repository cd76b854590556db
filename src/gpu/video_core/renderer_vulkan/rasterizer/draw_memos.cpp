// The draw path's memos under the skip-cache framework's probe protocol:
// pipeline binds already made in the command buffer, the target images a
// register state found (RTMEMO), the rendering state BeginRendering built
// with guards over its attachments (BR), and the committed dynamic state
// (DYNSTATE). Probes classify each miss into the cache's counters; stores
// are refused when the generations moved since the token was taken.
#include <algorithm>
#include <bit>

#include "gpu/video_core/amdgpu/state_stamp.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer_registers.h"
#include "gpu/video_core/renderer_vulkan/vk_runtime.h"
#include "gpu/video_core/texture_cache/texture_cache.h"

namespace Vulkan {
namespace {

using namespace RasterizerRegs;
using VideoCore::Skipcache::CacheCounters;
using VideoCore::Skipcache::CacheId;
using VideoCore::Skipcache::DrawToken;
using VideoCore::Skipcache::Framework;
using VideoCore::Skipcache::Mode;

// This equals an image index of -1 cast to u32, so a draw without a target in a slot compares
// equal to a guard that holds no image.
constexpr u32 kMemoNoImage = ~0u;
// RtMemoReplay sets this bit and the depth one in an image's target_flags. The two constants after
// them are tested against bind_flags, a different field, so 0x4 has a separate meaning in each.
constexpr u32 kMemoTargetColor = 0x4;
constexpr u32 kMemoTargetDepth = 0x8;
constexpr u32 kMemoBoundSampled = 0x1;
constexpr u32 kMemoReplaced = 0x4;
/// A memory generation newer than the record's is accepted when every
/// target was last found clean no more than this many ticks before.
constexpr u64 kMemoWriteMarkTicks = 8192;

// Gives the highest set bit plus one, not the number of set bits, so gaps are counted as slots.
// Mask 0x5 has 29 leading zeros and yields 3, which makes the loops over it visit slot 1 as well.
u32 MemoColorCount(u32 mask) {
    return mask == 0 ? 0 : 32 - static_cast<u32>(std::countl_zero(mask));
}

// Only the low three bits take part in the memos, so a change in the register's other bits does
// not cause a miss through this value.
u32 MemoDepthControl(const AmdGpu::Regs& r) {
    return r[DbDepthControl] & 0x7;
}

// Keeps bits 3 to 6. A register value of 0x7F is remembered as 0x78, and changes below bit 3 go
// unnoticed here.
u32 MemoColorControl(const AmdGpu::Regs& r) {
    return r[CbColorControl] & 0x78;
}

// Turns the masks into plain integers so that they can be stored and compared by value, which lets
// two different pipeline objects with equal masks share a dynamic-state record.
std::array<u32, 8> MemoWriteMasks(const GraphicsPipelineView& pipeline) {
    std::array<u32, 8> masks{};
    for (u32 i = 0; i < 8; ++i) {
        masks[i] = static_cast<u32>(pipeline.color_write_masks[i]);
    }
    return masks;
}

// Relaxed order makes the read atomic but orders nothing around it. The memos need only the value
// of the counter, to compare it with a remembered one.
u64 MemoLoad(const std::atomic<u64>& value) {
    return value.load(std::memory_order_relaxed);
}

/// Whether the token's framework generations are all still current.
bool MemoTokenCurrent(const DrawToken& token) {
    // The register stamp, the tick and the invalidate generation are not looked at. Callers use
    // this after building fresh state, to learn whether memory, images or pipelines changed since
    // the token was taken.
    const Framework& framework = Framework::Instance();
    return token.memory_gen == MemoLoad(framework.memory_generation) &&
           token.image_gen == MemoLoad(framework.global_texture_generation) &&
           token.pipeline_gen == MemoLoad(framework.pipeline_epoch);
}

} // namespace

bool Rasterizer::MemosOn() const {
    return Framework::Instance().GetMode() != Mode::Off && AllWritesStamp() != 0;
}

// Zero is returned when there is no enabled stamp. Otherwise the switch picks which generation
// counts as the register key. Probe and store must use a stamp from the same choice, since the two
// counters cannot be compared with each other.
u64 Rasterizer::RtLaneStamp() const {
    if (stamp == nullptr || !stamp->enabled) {
        return 0;
    }
    return memo_switches.stamp_lane ? stamp->rt_generation : stamp->generation;
}

u64 Rasterizer::DynLaneStamp() const {
    if (stamp == nullptr || !stamp->enabled) {
        return 0;
    }
    return memo_switches.dyn_stamp_lane ? stamp->dyn_generation : stamp->generation;
}

// Takes a snapshot of the counters a record will depend on. It has to be made before the state is
// built, because a counter that moves during the build then differs from the token and the result
// is not kept. Each counter is loaded on its own, so the token is not one atomic picture.
DrawToken Rasterizer::MakeToken(u64 lane_stamp) const {
    const Framework& framework = Framework::Instance();
    return {
        .reg_stamp = lane_stamp,
        .tick = scheduler.CurrentTick(),
        .memory_gen = MemoLoad(framework.memory_generation),
        .image_gen = MemoLoad(framework.global_texture_generation),
        .pipeline_gen = MemoLoad(framework.pipeline_epoch),
        .invalidate_gen = MemoLoad(framework.gpu_write_counter),
    };
}

// Skips the bind when the same pipeline was last bound at this bind point under the same tick and
// bind epoch. With the framework off it binds each time and leaves the memo alone.
void Rasterizer::BindPipelineDedup(vk::PipelineBindPoint point, vk::Pipeline pipeline) {
    Framework& framework = Framework::Instance();
    if (framework.GetMode() != Mode::Off) {
        const u32 index = point == vk::PipelineBindPoint::eCompute ? 1 : 0;
        const u64 epoch = MemoLoad(framework.pipeline_bind_epoch[index]);
        const u64 tick = scheduler.CurrentTick();
        // A new tick forgets the graphics and the compute entry together, as binds recorded under
        // the earlier tick can't be relied on. Control then falls through to the store and the
        // real bind, without comparing.
        if (tick != bind_memo.bound_tick) {
            bind_memo.bound_pipeline = {};
            bind_memo.bound_tick = tick;
        } else if (bind_memo.bound_pipeline[index] == pipeline &&
                   bind_memo.bound_epoch[index] == epoch) {
            return;
        }
        bind_memo.bound_pipeline[index] = pipeline;
        // Keeping the epoch next to the handle lets other code force a rebind of the same pipeline
        // by moving that bind point's epoch.
        bind_memo.bound_epoch[index] = epoch;
    }
    scheduler.CommandBuffer().bindPipeline(point, pipeline, Dispatcher());
}

// Render-target memo.

bool Rasterizer::RtMemoProbe(const GraphicsPipelineView& pipeline, u64 lane_stamp, u64 image_gen,
                             u64 pipeline_gen) {
    // The tests run in a fixed order and the first that fails charges one counter, so the counters
    // name the first cause of a miss and not all of them. A hit is not counted here. With the
    // stamp lane on, the key is the colour target mask, so pipelines with equal masks share the
    // record. With it off, the key is the address of the pipeline view.
    CacheCounters& c = Framework::Instance().Cache(CacheId::RenderTargets).counters;
    if (!rt_memo.valid) {
        ++c.cold;
        return false;
    }
    if (memo_switches.stamp_lane) {
        if (pipeline.color_target_mask != rt_memo.color_mask) {
            ++c.key;
            return false;
        }
        if (lane_stamp != rt_memo.stamp) {
            ++c.gen[0];
            return false;
        }
        // In the stamp lane these register bits are compared by value, because an equal lane stamp
        // alone is not taken as proof that they are unchanged.
        if (MemoDepthControl(*regs) != rt_memo.depth_control ||
            MemoColorControl(*regs) != rt_memo.color_control) {
            ++c.veto[1];
            return false;
        }
    } else {
        if (&pipeline != rt_memo.pipeline) {
            ++c.key;
            return false;
        }
        if (lane_stamp != rt_memo.stamp) {
            ++c.gen[0];
            return false;
        }
    }
    if (image_gen != rt_memo.image_gen) {
        ++c.gen[3];
        return false;
    }
    if (pipeline_gen != rt_memo.pipeline_gen) {
        ++c.gen[4];
        return false;
    }
    return true;
}

// Works in two modes on targets that were just looked up afresh. With verify set it compares them
// with the record and never rewrites its contents. Otherwise it replaces the record.
void Rasterizer::RtMemoVerifyPopulate(bool verify, const GraphicsPipelineView& pipeline,
                                      u64 lane_stamp, u64 image_gen, u64 pipeline_gen) {
    Framework& framework = Framework::Instance();
    constexpr u32 id = static_cast<u32>(CacheId::RenderTargets);
    const u32 count = MemoColorCount(pipeline.color_target_mask);
    // If the image generation moved while the targets were being looked up, the fresh result may
    // belong to either side of the change. A mismatch is then recorded as aborted instead of
    // divergent, and a populated record is not made valid.
    const bool image_gen_current = image_gen == MemoLoad(framework.global_texture_generation);
    if (verify) {
        // Descriptions are compared by view_info alone, and only for slots that hold an image. The
        // description kept for an absent target is left over from before and means nothing.
        bool clean = rt_memo.count == count && rt_memo.depth_id == depth_target.image &&
                     (depth_target.image < 0 ||
                      rt_memo.depth_desc.view_info == depth_desc.view_info);
        for (u32 i = 0; i < 8 && clean; ++i) {
            clean = rt_memo.color_ids[i] == color_targets[i].image &&
                    (color_targets[i].image < 0 ||
                     rt_memo.color_descs[i].view_info == color_descs[i].view_info);
        }
        if (clean) {
            framework.RecordVerifyClean(id);
            return;
        }
        if (image_gen_current) {
            framework.RecordDivergence(id, "render target resolution mismatch");
        } else {
            framework.RecordVerifyAborted(id);
        }
        // Either kind of mismatch drops the record, so the next probe counts as cold and a fresh
        // lookup can fill it.
        rt_memo.valid = 0;
        return;
    }
    // The record stays invalid while its fields are overwritten and is enabled only at the end, so
    // a store under an outdated image generation leaves contents that no probe will accept.
    rt_memo.valid = 0;
    rt_memo.count = count;
    for (u32 i = 0; i < 8; ++i) {
        rt_memo.color_ids[i] = color_targets[i].image;
        if (color_targets[i].image >= 0) {
            rt_memo.color_descs[i] = color_descs[i];
        }
    }
    rt_memo.depth_id = depth_target.image;
    if (depth_target.image >= 0) {
        rt_memo.depth_desc = depth_desc;
    }
    rt_memo.pipeline = &pipeline;
    rt_memo.stamp = lane_stamp;
    rt_memo.image_gen = image_gen;
    rt_memo.pipeline_gen = pipeline_gen;
    rt_memo.color_mask = pipeline.color_target_mask;
    rt_memo.depth_control = MemoDepthControl(*regs);
    rt_memo.color_control = MemoColorControl(*regs);
    if (image_gen_current) {
        rt_memo.valid = 1;
        auto& cache = framework.Cache(id);
        ++cache.counters.populated;
        cache.verify_next = 1;
    }
}

// Puts back what a lookup would have left behind: the target slots and their descriptions, and for
// each live image the entry in bound_images, the touch and the target flag. Leaving out the side
// effects would make later steps treat the images as not in use by this draw.
void Rasterizer::RtMemoReplay() {
    VideoCore::TextureCache* textures = caches->Textures();
    const auto take = [&](s32 index, u32 flag) {
        const Common::SlotId id{static_cast<u32>(index)};
        if (textures == nullptr || !textures->IsImageLive(id)) {
            return;
        }
        bound_images.push_back(index);
        VideoCore::Image& image = textures->GetImage(id);
        textures->TouchImage(image);
        image.target_flags |= flag;
    };
    for (u32 i = 0; i < 8; ++i) {
        // The index is copied even when negative, so that a target left in the slot by the
        // previous draw does not carry over into this one.
        color_targets[i].image = rt_memo.color_ids[i];
        if (rt_memo.color_ids[i] >= 0) {
            color_descs[i] = rt_memo.color_descs[i];
            take(rt_memo.color_ids[i], kMemoTargetColor);
        }
    }
    depth_target.image = rt_memo.depth_id;
    if (rt_memo.depth_id >= 0) {
        depth_desc = rt_memo.depth_desc;
        take(rt_memo.depth_id, kMemoTargetDepth);
    }
}

// Rendering-setup memo.

bool Rasterizer::BrSampledTarget() const {
    // Looks for a colour target that is also bound for sampling. The answer comes from the images'
    // current bind_flags, so it is meaningful only once this draw's resources have been bound.
    VideoCore::TextureCache* textures = caches->Textures();
    if (textures == nullptr) {
        return false;
    }
    for (const TargetSlot& target : color_targets) {
        const Common::SlotId id{static_cast<u32>(target.image)};
        if (target.image >= 0 && textures->IsImageLive(id) &&
            (textures->GetImage(id).bind_flags & kMemoBoundSampled) != 0) {
            return true;
        }
    }
    return false;
}

// The cheap check of all attachments: it counts nothing and touches no image. It does not look at
// pending clears or subresource layouts, so both callers pair it with unchanged metadata and
// layout generations.
bool Rasterizer::BrGuardStampsHold() const {
    VideoCore::TextureCache* textures = caches->Textures();
    const auto holds = [&](const BrAttachmentGuard& guard) {
        if (guard.image_id == kMemoNoImage) {
            return true;
        }
        const Common::SlotId id{guard.image_id};
        if (textures == nullptr || !textures->IsImageLive(id)) {
            return false;
        }
        const VideoCore::Image& image = textures->GetImage(id);
        return image.uid == guard.image_stamp && image.backing == guard.backing &&
               image.backing->state_stamp == guard.backing_stamp && image.IsGpuCurrent() &&
               (image.flags & VideoCore::MaybeGpuDirty) == 0 &&
               (image.bind_flags & kMemoReplaced) == 0;
    };
    for (u32 i = 0; i < br_memo.count; ++i) {
        if (!holds(br_memo.color_guards[i])) {
            return false;
        }
    }
    return !br_memo.has_depth || holds(br_memo.depth_guard);
}

// The full check of one attachment, used when the cheap one can't vouch for it. Each cause of
// failure has its own veto slot, and the image is touched as soon as it is known to be live, even
// if a later test fails.
bool Rasterizer::BrGuardAttachment(const BrAttachmentGuard& guard, CacheCounters& counters) {
    if (guard.meta_addr != 0) {
        const u32* pending = caches->PendingClears(guard.meta_addr);
        // Pending clears are a bit mask by layer, and the index wraps at 32, so first layer 33
        // tests bit 1. A set bit means the next rendering has to perform a clear, which the
        // remembered state does not contain.
        if (pending != nullptr && ((*pending >> (guard.first_layer & 31)) & 1) != 0) {
            ++counters.veto[0];
            return false;
        }
    }
    if (guard.image_id == kMemoNoImage) {
        return true;
    }
    VideoCore::TextureCache* textures = caches->Textures();
    const Common::SlotId id{guard.image_id};
    if (textures == nullptr || !textures->IsImageLive(id)) {
        ++counters.veto[1];
        return false;
    }
    VideoCore::Image& image = textures->GetImage(id);
    textures->TouchImage(image);
    if (image.uid != guard.image_stamp) {
        ++counters.veto[1];
        return false;
    }
    if (!image.IsGpuCurrent()) {
        ++counters.veto[2];
        return false;
    }
    if ((image.bind_flags & kMemoReplaced) != 0 || (image.flags & VideoCore::MaybeGpuDirty) != 0) {
        ++counters.veto[3];
        return false;
    }
    if (image.backing != guard.backing) {
        ++counters.veto[4];
        return false;
    }
    // The position within backing_images is recovered by pointer subtraction. It must match along
    // with the state stamp, as the same backing may have changed state since the guard was made.
    const auto backing_index = static_cast<u32>(image.backing - image.backing_images.data());
    if (backing_index != guard.backing_id || image.backing->state_stamp != guard.backing_stamp) {
        ++counters.veto[5];
        return false;
    }
    const auto& states = image.backing->subresource_states;
    if (!states.empty()) {
        for (u32 level = guard.first_level; level < guard.first_level + guard.level_count;
             ++level) {
            for (u32 layer = guard.first_layer; layer < guard.first_layer + guard.layer_count;
                 ++layer) {
                // States are laid out level by level. With 6 layers per level, level 2 and layer 3
                // give index 15. An index beyond the list is a veto, not a pass.
                const u64 index = u64{level} * image.info.layer_count + layer;
                if (index >= states.size() ||
                    static_cast<u32>(states[index].layout) != guard.layout) {
                    ++counters.veto[6];
                    return false;
                }
            }
        }
    }
    return true;
}

// Decides whether the remembered rendering state can serve this draw. It runs after the targets
// are known, since it compares them with the guards. Cheap comparisons come first, and the walk
// over the attachments happens only when the metadata or layout generation moved or a stamp
// failed.
bool Rasterizer::BrProbe(const DrawToken& token, const GraphicsPipelineView& pipeline) {
    Framework& framework = Framework::Instance();
    CacheCounters& c = framework.Cache(CacheId::BeginRendering).counters;
    BrMemo& br = br_memo;
    if (!br.valid) {
        ++c.cold;
        return false;
    }
    const bool same_key = memo_switches.stamp_lane
                              ? pipeline.color_target_mask == br.color_mask &&
                                    pipeline.color_samples == br.samples
                              : &pipeline == br.pipeline;
    // The targets found for this draw must be the remembered ones.
    bool same_targets = br.count == MemoColorCount(pipeline.color_target_mask) &&
                        br.depth_guard.image_id == static_cast<u32>(depth_target.image);
    for (u32 i = 0; i < br.count && same_targets; ++i) {
        same_targets = br.color_guards[i].image_id == static_cast<u32>(color_targets[i].image);
    }
    if (!same_key || !same_targets) {
        ++c.key;
        return false;
    }
    const DrawToken& old = br.token;
    // The slots follow the order of the token's fields: registers 0, tick 1, memory 2, images 3,
    // pipelines 4 and invalidation 5.
    const auto gen_miss = [&](u32 slot) {
        ++c.gen[slot];
        return false;
    };
    if (token.reg_stamp != old.reg_stamp) {
        return gen_miss(0);
    }
    if (token.tick != old.tick) {
        return gen_miss(1);
    }
    // In tolerant mode a newer memory generation is not yet a miss. It is judged further down by
    // the write marks, after the other comparisons have passed.
    if (token.memory_gen != old.memory_gen && !memo_switches.memory_tolerant) {
        return gen_miss(2);
    }
    if (token.image_gen != old.image_gen) {
        return gen_miss(3);
    }
    if (token.pipeline_gen != old.pipeline_gen) {
        return gen_miss(4);
    }
    if (token.invalidate_gen != old.invalidate_gen) {
        return gen_miss(5);
    }
    // The feedback loop is that of this draw's bindings, in both lanes.
    const bool feedback_differs = BrSampledTarget() != (br.feedback != 0);
    const bool depth_differs =
        memo_switches.stamp_lane && MemoDepthControl(*regs) != br.depth_control;
    const bool color_differs =
        memo_switches.stamp_lane && MemoColorControl(*regs) != br.color_control;
    if (depth_differs || color_differs || feedback_differs) {
        // Several of these can go up for one miss, while the veto slot goes up once, so their sum
        // may exceed it.
        draw_counters.memos.br_vdepth += depth_differs;
        draw_counters.memos.br_vcolor += color_differs;
        draw_counters.memos.br_vfbl += feedback_differs;
        ++c.veto[7];
        return false;
    }
    if (token.memory_gen != old.memory_gen) {
        VideoCore::TextureCache* textures = caches->Textures();
        const auto recent = [&](const BrAttachmentGuard& guard) {
            if (guard.image_id == kMemoNoImage) {
                return true;
            }
            const Common::SlotId id{guard.image_id};
            if (textures == nullptr || !textures->IsImageLive(id)) {
                return false;
            }
            // The mark holds a tick above two state bits, and only state 2 is accepted. A mark of
            // 4002 is tick 1000 in state 2, which passes up to token tick 9192 and fails from 9193
            // on.
            const u64 mark = textures->GetImage(id).fast_state.load(std::memory_order_acquire);
            return (mark & 3) == 2 && (mark >> 2) + kMemoWriteMarkTicks >= token.tick;
        };
        bool all_recent = !br.has_depth || recent(br.depth_guard);
        for (u32 i = 0; i < br.count && all_recent; ++i) {
            all_recent = recent(br.color_guards[i]);
        }
        if (!all_recent) {
            return gen_miss(2);
        }
        // The record adopts the newer generation, so later probes at that generation skip the
        // marks, and BrStillCurrent, which asks for equality, can succeed.
        br.token.memory_gen = token.memory_gen;
        ++draw_counters.memos.br_memok;
    }
    // Both counters are read before the guards are walked. A change during the walk then leaves
    // the stored value behind the counter, and the next probe checks the guards again.
    const u64 meta_gen = MemoLoad(framework.metadata_change_counter);
    const u64 layout_gen = MemoLoad(framework.image_state_generation);
    if (br.meta_gen == meta_gen && br.layout_gen == layout_gen && BrGuardStampsHold()) {
        return true;
    }
    for (u32 i = 0; i < br.count; ++i) {
        if (!BrGuardAttachment(br.color_guards[i], c)) {
            return false;
        }
    }
    if (br.has_depth && !BrGuardAttachment(br.depth_guard, c)) {
        return false;
    }
    // Reached only when each guard has passed. Storing the generations earlier would let a failed
    // walk look like a checked one to the next probe.
    br.meta_gen = meta_gen;
    br.layout_gen = layout_gen;
    return true;
}

// Asks without side effects whether the record still holds. It counts nothing, accepts no newer
// memory generation and does not fall back to the full guard walk. The register stamp, register
// bits and target indices are not compared, so it does not answer for those.
bool Rasterizer::BrStillCurrent(const DrawToken& token, const GraphicsPipelineView& pipeline) const {
    const Framework& framework = Framework::Instance();
    const BrMemo& br = br_memo;
    const bool same_key = memo_switches.stamp_lane
                              ? pipeline.color_target_mask == br.color_mask &&
                                    pipeline.color_samples == br.samples
                              : &pipeline == br.pipeline;
    return br.valid && same_key && token.tick == br.token.tick &&
           token.memory_gen == br.token.memory_gen && token.image_gen == br.token.image_gen &&
           token.pipeline_gen == br.token.pipeline_gen &&
           token.invalidate_gen == br.token.invalidate_gen &&
           br.meta_gen == MemoLoad(framework.metadata_change_counter) &&
           br.layout_gen == MemoLoad(framework.image_state_generation) &&
           (br.feedback != 0) == BrSampledTarget() && BrGuardStampsHold();
}

// Compares a freshly built state with the record that would have been reused. The record is kept
// if they agree and dropped if not, but is never updated from the fresh state.
void Rasterizer::BrVerify(const RenderState& fresh, const DrawToken& token) {
    Framework& framework = Framework::Instance();
    constexpr u32 id = static_cast<u32>(CacheId::BeginRendering);
    const RenderState& old = br_memo.render_state;
    const char* reason = nullptr;
    bool color_clear = false;
    // BrPopulate refuses states with clears, so the record has none. A clear in the fresh state
    // therefore means that reuse would have lost it, and it is reported ahead of the general
    // comparison.
    for (u32 i = 0; i < fresh.num_color_attachments && i < RenderState::kMaxColorAttachments; ++i) {
        color_clear |= fresh.color_attachments[i].clear != 0;
    }
    if (color_clear) {
        reason = "fresh color clear under would-hit (leaked arming channel)";
    } else if ((fresh.has_depth_attachment && fresh.depth_load_op != 0) ||
               (fresh.has_stencil_attachment && fresh.stencil_load_op != 0)) {
        reason = "fresh depth/stencil clear under would-hit";
    } else if (fresh.width != old.width || fresh.height != old.height ||
               fresh.num_layers != old.num_layers ||
               fresh.num_color_attachments != old.num_color_attachments) {
        reason = "dims/counts";
    } else if (!(fresh == old)) {
        reason = "whole-struct";
    }
    if (reason == nullptr && attachment_feedback_loop == (br_memo.feedback != 0)) {
        framework.RecordVerifyClean(id);
        return;
    }
    // A difference counts as a divergence only if the token's generations still stand. Otherwise
    // the world changed during the build and the comparison proves nothing.
    if (MemoTokenCurrent(token)) {
        framework.RecordDivergence(id, reason != nullptr ? reason : "attachment_feedback_loop");
    } else {
        framework.RecordVerifyAborted(id);
    }
    br_memo.valid = 0;
}

void Rasterizer::BrPopulate(const RenderState& fresh, const DrawToken& token,
                            const GraphicsPipelineView& pipeline) {
    Framework& framework = Framework::Instance();
    auto& cache = framework.Cache(CacheId::BeginRendering);
    BrMemo& br = br_memo;
    br.valid = 0;
    // A non-zero load op on a present depth or stencil attachment is treated as a clear. Such a
    // state must not be remembered, because reusing it would repeat the clear on later draws and
    // wipe what they drew.
    bool clears = (fresh.has_depth_attachment && fresh.depth_load_op != 0) ||
                  (fresh.has_stencil_attachment && fresh.stencil_load_op != 0);
    for (u32 i = 0; i < fresh.num_color_attachments && i < RenderState::kMaxColorAttachments; ++i) {
        clears |= fresh.color_attachments[i].clear != 0;
    }
    if (clears) {
        ++cache.counters.declined;
        return;
    }
    VideoCore::TextureCache* textures = caches->Textures();
    // Records what BrGuardAttachment will later test. Without a live image the guard still carries
    // its metadata address, and that address is tested for pending clears before the image is
    // considered.
    const auto guard_of = [&](s32 index, u64 meta_addr, const VideoCore::SubresourceRange& range,
                              u32 layout) {
        BrAttachmentGuard guard{};
        guard.meta_addr = meta_addr;
        const Common::SlotId id{static_cast<u32>(index)};
        if (index < 0 || textures == nullptr || !textures->IsImageLive(id)) {
            return guard;
        }
        VideoCore::Image& image = textures->GetImage(id);
        textures->TouchImage(image);
        guard.image_id = id.index;
        guard.image_stamp = image.uid;
        guard.backing = image.backing;
        if (image.backing != nullptr) {
            guard.backing_id = static_cast<u32>(image.backing - image.backing_images.data());
            guard.backing_stamp = image.backing->state_stamp;
        }
        guard.layout = layout;
        guard.first_level = range.base_level;
        guard.first_layer = range.base_layer;
        guard.level_count = range.level_count;
        guard.layer_count = range.layer_count;
        return guard;
    };
    br.count = MemoColorCount(pipeline.color_target_mask);
    // All eight guards are reset, so none from an earlier draw with more targets survives past the
    // new count.
    for (u32 i = 0; i < 8; ++i) {
        br.color_guards[i] = {};
        if (i < br.count) {
            // The register holds the address in units of 256 bytes: 0x1234 becomes 0x123400.
            // Widening to 64 bits first keeps the top bits from being shifted out.
            const u64 cmask = u64{(*regs)[AmdGpu::Reg::CbColor0Cmask + AmdGpu::Reg::CbColorStride * i]}
                              << 8;
            br.color_guards[i] =
                guard_of(color_targets[i].image, cmask, color_descs[i].view_info.range,
                         fresh.color_attachments[i].image_layout);
        }
    }
    br.depth_guard = guard_of(depth_target.image, u64{(*regs)[DbHtileDataBase]} << 8,
                              depth_desc.view_info.range, fresh.depth_attachment.image_layout);
    br.has_depth = br.depth_guard.image_id != kMemoNoImage ? 1 : 0;
    br.pipeline = &pipeline;
    br.color_mask = pipeline.color_target_mask;
    br.samples = pipeline.color_samples;
    br.depth_control = MemoDepthControl(*regs);
    br.color_control = MemoColorControl(*regs);
    // This has to come before the state is overwritten. An invalid record still keeps its old
    // state, so the count shows how often a miss rebuilt the very same thing.
    if (fresh == br.render_state) {
        ++draw_counters.memos.br_same;
        draw_counters.memos.br_sameopen += scheduler.IsRendering() ? 1 : 0;
    }
    br.render_state = fresh;
    br.feedback = attachment_feedback_loop ? 1 : 0;
    br.meta_gen = MemoLoad(framework.metadata_change_counter);
    br.layout_gen = MemoLoad(framework.image_state_generation);
    // The fields are filled in either way, but the record becomes usable only if nothing moved
    // since the token was taken.
    if (MemoTokenCurrent(token)) {
        br.token = token;
        br.valid = 1;
        ++cache.counters.populated;
        cache.verify_next = 1;
    }
}

// Call this only after a successful probe. It redoes the effects on the images that building the
// state would have had, and returns a reference into the record, whose contents the next
// BrPopulate replaces.
const RenderState& Rasterizer::BrApplyHit(const GraphicsPipelineView& pipeline) {
    VideoCore::TextureCache* textures = caches->Textures();
    for (u32 i = 0; i < br_memo.count && textures != nullptr; ++i) {
        const BrAttachmentGuard& guard = br_memo.color_guards[i];
        if (guard.image_id == kMemoNoImage) {
            continue;
        }
        VideoCore::Image& image = textures->GetImage(Common::SlotId{guard.image_id});
        textures->TouchImage(image);
        // A sample count of zero leaves the backing as it is. Otherwise the backing is switched
        // only when its count differs from the pipeline's.
        const u32 samples = pipeline.color_samples[i];
        if (samples != 0 && image.backing_samples != samples) {
            runtime.SetBackingSamples(&image, samples, true);
        }
        // The draw writes the target as a looked-up one would.
        textures->NoteGpuWrite(Common::SlotId{guard.image_id});
    }
    if (br_memo.has_depth && br_memo.depth_guard.image_id != kMemoNoImage && textures != nullptr) {
        textures->NoteGpuWrite(Common::SlotId{br_memo.depth_guard.image_id});
    }
    // The flag must be restored before the dynamic-state key is formed, as DynMemoHolds builds its
    // key from it.
    attachment_feedback_loop = br_memo.feedback != 0;
    br_memo_hit = true;
    return br_memo.render_state;
}

// Dynamic-state memo.

bool Rasterizer::DynMemoProbe(CacheCounters& c, const GraphicsPipelineView& pipeline, u32 key,
                              u64 lane_stamp, u64 epoch, u64 pipeline_gen) {
    // Key 0 marks an empty record, which works because DynMemoHolds' keys start at 1. As in the
    // other probes, the first failing test alone is counted.
    if (dyn_memo.key == 0) {
        ++c.cold;
        return false;
    }
    if (dyn_memo.stamp != lane_stamp) {
        ++c.gen[0];
        return false;
    }
    // In the lane the write masks stand in for the pipeline's identity, so a switch between
    // pipelines with equal masks can still hit.
    const bool same_pipeline = memo_switches.dyn_stamp_lane
                                   ? dyn_memo.write_masks == MemoWriteMasks(pipeline)
                                   : dyn_memo.pipeline == &pipeline;
    if (dyn_memo.key != key || !same_pipeline) {
        ++c.key;
        return false;
    }
    // A pass that set or marked the state itself counts as a new epoch.
    if (dyn_memo.epoch != epoch || scheduler.GetDynamicState().dirty != dyn_memo.dirty) {
        ++c.gen[1];
        return false;
    }
    if (dyn_memo.pipeline_gen != pipeline_gen) {
        ++c.gen[4];
        return false;
    }
    return true;
}

// Checks the record against the scheduler's present state without counting. The lane stamp is not
// compared, so a true result says nothing about register changes since the store.
bool Rasterizer::DynMemoHolds(const GraphicsPipelineView& pipeline, bool is_indexed) const {
    const DynamicState& state = scheduler.GetDynamicState();
    // Packs the two flags above a constant 1: neither gives 1, feedback alone 3, indexed alone 5
    // and both 7. The result is never 0, the empty mark.
    const u32 key = 1 + 2 * u32{attachment_feedback_loop} + 4 * u32{is_indexed};
    const bool same_pipeline = memo_switches.dyn_stamp_lane
                                   ? dyn_memo.write_masks == MemoWriteMasks(pipeline)
                                   : dyn_memo.pipeline == &pipeline;
    return memo_switches.dyn_state_memo && dyn_memo.key == key && same_pipeline &&
           dyn_memo.epoch == state.epoch && state.dirty == dyn_memo.dirty &&
           dyn_memo.pipeline_gen == MemoLoad(Framework::Instance().pipeline_epoch);
}

// There is no separate valid flag: a non-zero key makes the record usable at once. The generations
// come from the caller, while the dirty flags are read here, so the store belongs after the
// dynamic state has been settled. Flags changed later then show up as a miss.
void Rasterizer::DynMemoStore(const GraphicsPipelineView& pipeline, u32 key, u64 lane_stamp,
                              u64 epoch, u64 pipeline_gen) {
    dyn_memo.key = key;
    dyn_memo.stamp = lane_stamp;
    dyn_memo.epoch = epoch;
    dyn_memo.pipeline_gen = pipeline_gen;
    dyn_memo.pipeline = &pipeline;
    dyn_memo.write_masks = MemoWriteMasks(pipeline);
    dyn_memo.dirty = scheduler.GetDynamicState().dirty;
}

} // namespace Vulkan
