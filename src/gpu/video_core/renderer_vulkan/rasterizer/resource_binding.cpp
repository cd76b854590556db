// Resource binding: the descriptors and push data of a pipeline's stages,
// from the V#s, T#s and S#s in the stages' user data. Every write points
// into the rasterizer's info arrays at positions filled in the same order
// on every bind, so the writes of a pipeline's first complete bind are kept
// in it (its bind plan) and later binds only refill the infos.
//
// Stages are walked in the order of the pipeline's stage array, the order
// in which the SPIR-V back end numbers them: binding numbers run on across
// the stages; each stage reads its buffers' start offsets from the push
// data's slots 0.. in its own buffer order.
#include "gpu/shim/assert.h"
#include "gpu/video_core/amdgpu/liverpool.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/pipeline.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer_registers.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/renderer_vulkan/vk_runtime.h"
#include "gpu/video_core/skipcache/framework.h"

namespace Vulkan {
namespace {

using namespace RasterizerRegs;

// A single stage with uses_dma is enough to make BindResources synchronise the DMA buffers for the
// whole pipeline.
bool BindingReadsGuestMemory(const Pipeline& pipeline) {
    for (const Shader::Info* info : pipeline.Stages()) {
        if (info != nullptr && info->uses_dma) {
            return true;
        }
    }
    return false;
}

// One image with a Dynamic mip kind in any stage is enough to make BuildBindWritePlan give up on
// the pipeline for good.
bool BindingHasLevelArrays(const Pipeline& pipeline) {
    for (const Shader::Info* info : pipeline.Stages()) {
        if (info == nullptr) {
            continue;
        }
        for (const Shader::ImageResource& image : info->images) {
            if (image.storage_mip_kind == Shader::StorageMipKind::Dynamic) {
                return true;
            }
        }
    }
    return false;
}

// True for the types whose write is described by pImageInfo. Other image types, such as combined
// image samplers, return false and make a plan non-flat, as they match neither branch there.
bool IsImageWrite(vk::DescriptorType type) {
    return type == vk::DescriptorType::eSampler || type == vk::DescriptorType::eSampledImage ||
           type == vk::DescriptorType::eStorageImage;
}

} // namespace

// Fills the infos and leaves the chosen write list in bind_writes for PushResources. The result is
// false if BindBuffers failed for any stage, but the remaining stages are still walked.
bool Rasterizer::BindResources(const Pipeline& pipeline) {
    target_sampled = false;
    auto& framework = VideoCore::Skipcache::Framework::Instance();
    if (framework.GetMode() != VideoCore::Skipcache::Mode::Off &&
        framework.ShouldProbe(VideoCore::Skipcache::CacheId::BindSkipProbe)) {
        BindingSkipProbeBody(pipeline);
    }

    if (storage_alignment == 0) {
        // Zero marks the limit as not queried yet. Clamping to at least 1 keeps the stored value
        // from looking unqueried again.
        storage_alignment = std::max<u64>(
            instance.GetPhysicalDevice().getProperties().limits.minStorageBufferOffsetAlignment, 1);
    }
    set_write_count = 0;
    buffer_info_count = 0;
    image_info_count = 0;
    BindPlan& plan = pipeline.bind_plan;
    // Fixed before the walk, because the plan's state may change to Built further down while this
    // bind still has to use its own fresh writes.
    use_bind_plan = plan.state == BindPlan::State::Built;
    bind_miss = false;
    ++draw_counters.binding.binds;
    draw_counters.binding.plan_hits += use_bind_plan ? 1 : 0;
    image_hint_cursor = plan.image_hints.data();
    image_hint_end = plan.image_hints.data() + plan.image_hints.size();
    Shader::Backend::Bindings bindings{};
    UpdateViewportPush();

    bool bound = true;
    for (const Shader::Info* info : pipeline.Stages()) {
        if (info == nullptr) {
            continue;
        }
        // BindBuffers stands on the left of the && so that it runs even after an earlier stage
        // failed. Swapped, a failure would skip it and leave the later binding numbers short.
        bound = BindBuffers(*info, bindings) && bound;
        BindTextures(*info, bindings);
    }
    // Must be set before BuildBindWritePlan, which numbers images from bind_buffer_count upward.
    bind_buffer_count = buffer_info_count;
    bind_image_count = image_info_count;
    if (use_bind_plan) {
        bind_writes = plan.writes.data();
        bind_write_count = static_cast<u32>(plan.writes.size());
    } else {
        bind_writes = set_writes.data();
        bind_write_count = set_write_count;
        // Only NotBuilt leads to an attempt. A deferred plan stays NotBuilt and is tried again on
        // the next bind, while Never is final.
        if (plan.state == BindPlan::State::NotBuilt) {
            BuildBindWritePlan(pipeline);
        }
    }
    if (push_vp_memo) {
        // Tells the next UpdateViewportPush whether there are offsets to zero.
        push_offsets_used = bindings.user_data;
        draw_counters.binding.offsets_used += bindings.user_data;
    }
    if (BindingReadsGuestMemory(pipeline)) {
        // The synchronisation comes before the barrier query, so writes it leaves pending are seen
        // by the query and covered for shader reads.
        caches->SynchronizeDmaBuffers();
        const vk::PipelineStageFlags2 stage = pipeline.IsCompute()
                                                  ? vk::PipelineStageFlagBits2::eComputeShader
                                                  : vk::PipelineStageFlagBits2::eAllGraphics;
        if (runtime.BarrierPendingBufferWrites(stage, vk::AccessFlagBits2::eShaderRead)) {
            barriers_pending = true;
        }
    }
    return bound;
}

// Relies on the state left by the last BindResources, which must have been for the same pipeline:
// the writes and both counts belong to that bind.
void Rasterizer::PushResources(const Pipeline& pipeline) {
    pipeline.BindResources(std::span<vk::WriteDescriptorSet>{bind_writes, bind_write_count},
                           push_data, bind_buffer_count, bind_image_count);
}

// Prepares the push data before the stages are bound. Buffer offsets must start at zero on every
// bind, whereas the viewport part can be kept while the dynamic state generation stands still.
void Rasterizer::UpdateViewportPush() {
    const AmdGpu::Regs& r = *regs;
    const auto refresh = [&] {
        const u32 control = r[PaClVteCntl];
        const auto reg = [&](u32 index) { return std::bit_cast<f32>(r[index]); };
        // A clear control bit gives the neutral value, 1 for a scale and 0 for an offset. With
        // control 0x5 both scales come from registers and both offsets are 0.
        push_data.xscale = (control & 1) != 0 ? reg(PaClVportXscale) : 1.0f;
        push_data.xoffset = (control & 2) != 0 ? reg(PaClVportXscale + 1) : 0.0f;
        push_data.yscale = (control & 4) != 0 ? reg(PaClVportXscale + 2) : 1.0f;
        push_data.yoffset = (control & 8) != 0 ? reg(PaClVportXscale + 3) : 0.0f;
    };
    if (!push_vp_memo || liverpool == nullptr) {
        refresh();
        push_data.buf_offsets.fill(0);
        return;
    }
    ++draw_counters.binding.vp_probes;
    const u64 stamp = liverpool->state_stamp.dyn_generation;
    if (stamp != viewport_stamp) {
        viewport_stamp = stamp;
        refresh();
    } else {
        ++draw_counters.binding.vp_hits;
    }
    // The fill is skipped when the previous bind used no offsets, since the array is then still
    // zero.
    if (push_offsets_used != 0) {
        push_data.buf_offsets.fill(0);
    }
    // Assumes full use until BindResources stores the real count, so a bind that never got that
    // far makes the next call clear the array.
    push_offsets_used = Shader::PushData::NUM_BUFFER_BINDINGS;
}

// Exactly one of the two info pointers is meant to be set, and buffers wins if both are. The other
// field of a reused slot keeps its old pointer, which Vulkan ignores for that descriptor type. The
// destination set stays null.
void Rasterizer::AppendWrite(u32 binding, u32 count, vk::DescriptorType type,
                             const vk::DescriptorBufferInfo* buffers,
                             const vk::DescriptorImageInfo* images) {
    if (set_write_count == kMaxWrites) {
        UNREACHABLE_MSG("Descriptor write list is full");
    }
    vk::WriteDescriptorSet& write = set_writes[set_write_count++];
    write.dstSet = vk::DescriptorSet{};
    write.dstBinding = binding;
    write.dstArrayElement = 0;
    write.descriptorCount = count;
    write.descriptorType = type;
    if (buffers != nullptr) {
        write.pBufferInfo = buffers;
    } else {
        write.pImageInfo = images;
    }
}

// Ends in one of three ways: Never for pipelines with level arrays, unchanged when this bind had a
// miss, or Built. A miss must not be stored, because later binds would replay the incomplete list.
void Rasterizer::BuildBindWritePlan(const Pipeline& pipeline) {
    BindPlan& plan = pipeline.bind_plan;
    if (BindingHasLevelArrays(pipeline)) {
        plan.state = BindPlan::State::Never;
        ++draw_counters.binding.plan_dyn;
        return;
    }
    if (bind_miss) {
        ++draw_counters.binding.plan_defer;
        return;
    }
    // The copied writes keep pointing into the rasterizer's info arrays, so those arrays must not
    // move while a plan exists.
    plan.writes.assign(set_writes.begin(), set_writes.begin() + set_write_count);
    plan.flat = false;
    u32 buffer_total = 0;
    u32 image_total = 0;
    bool flat = true;
    // A plan is flat when the writes of each kind use their info array from the start without
    // gaps. Two single-buffer writes and one single-image write get the flat indices 0, 1 and 2,
    // since images are numbered after all the buffers.
    for (u32 w = 0; w < set_write_count && flat; ++w) {
        const vk::WriteDescriptorSet& write = set_writes[w];
        if (write.descriptorCount == 0 || write.descriptorCount >= 64 || w >= 64) {
            flat = false;
        } else if (IsImageWrite(write.descriptorType)) {
            flat = write.pImageInfo == image_infos.data() + image_total;
            plan.flat_index[w] = static_cast<u8>(bind_buffer_count + image_total);
            image_total += write.descriptorCount;
        } else if (write.descriptorType == vk::DescriptorType::eStorageBuffer) {
            flat = write.pBufferInfo == buffer_infos.data() + buffer_total;
            plan.flat_index[w] = static_cast<u8>(buffer_total);
            buffer_total += write.descriptorCount;
        } else {
            flat = false;
        }
    }
    // The totals must match what was filled in, so an info that no write refers to rules out
    // flatness. The plan is still Built then, just without the flat fields.
    if (flat && buffer_total == buffer_info_count && image_total == image_info_count &&
        buffer_total + image_total < 64) {
        plan.flat = true;
        plan.flat_buffer_infos = buffer_infos.data();
        plan.flat_image_infos = image_infos.data();
        plan.flat_buffer_count = buffer_total;
        plan.flat_image_count = image_total;
        ++draw_counters.binding.plan_flat;
    }
    plan.state = BindPlan::State::Built;
    ++draw_counters.binding.plan_builds;
}

// Counts how often a bind repeats the recorded one: same pipeline, tick, stage programs and
// leading user data. It only measures; no binding is skipped on its result. Each probe ends in a
// hit, a cold count or one veto.
void Rasterizer::BindingSkipProbeBody(const Pipeline& pipeline) {
    using VideoCore::Skipcache::CacheId;
    VideoCore::Skipcache::CacheCounters& counters =
        VideoCore::Skipcache::Framework::Instance().Cache(CacheId::BindSkipProbe).counters;
    ++counters.eligible;
    const u64 tick = scheduler.CurrentTick();
    const auto user_words = [](const Shader::Info& info) {
        // At most 16 words per stage are compared and stored, so a difference beyond them still
        // counts as a hit.
        return std::min<size_t>(info.user_data.size(), 16);
    };
    bool hit = false;
    if (!bind_skip.valid) {
        ++counters.cold;
    } else if (bind_skip.pipeline != &pipeline) {
        ++counters.veto[0];
    } else if (bind_skip.tick != tick) {
        ++counters.veto[1];
    } else {
        u32 i = 0;
        bool missed = false;
        for (const Shader::Info* info : pipeline.Stages()) {
            if (info == nullptr) {
                continue;
            }
            // The index counts only non-null stages, as the record does. More stages than entries
            // and fewer stages than entries both count as veto 2.
            if (i >= bind_skip.count) {
                ++counters.veto[2];
                missed = true;
                break;
            }
            const BindSkipRecord::Entry& entry = bind_skip.entries[i];
            if (entry.program != info->pgm_hash) {
                ++counters.veto[3];
                missed = true;
                break;
            }
            const size_t n = user_words(*info);
            if (!std::equal(info->user_data.begin(), info->user_data.begin() + n,
                            entry.user_data.begin())) {
                ++counters.veto[4];
                missed = true;
                break;
            }
            ++i;
        }
        if (!missed) {
            if (i == bind_skip.count) {
                ++counters.hits;
                hit = true;
            } else {
                ++counters.veto[2];
            }
        }
    }
    // On a hit the record already equals this bind in all that is compared, so it is left alone.
    if (hit) {
        return;
    }
    bind_skip.pipeline = &pipeline;
    bind_skip.tick = tick;
    bind_skip.count = 0;
    for (const Shader::Info* info : pipeline.Stages()) {
        // Stages beyond the record's capacity are dropped. The next comparison then runs out of
        // entries and counts a veto instead of a false hit.
        if (info == nullptr || bind_skip.count == bind_skip.entries.size()) {
            continue;
        }
        BindSkipRecord::Entry& entry = bind_skip.entries[bind_skip.count++];
        entry.program = info->pgm_hash;
        entry.user_data.fill(0);
        const size_t n = user_words(*info);
        std::copy_n(info->user_data.begin(), n, entry.user_data.begin());
    }
    bind_skip.valid = true;
}

} // namespace Vulkan
