/*
 * Builds the binding list and layouts a pipeline needs, and records its push constants and
 * descriptors into the scheduler's current command buffer. AddBindings numbers the resources of
 * one stage, and AssignLayouts turns the finished list into shared layouts. At draw or dispatch
 * time BindResources is the way in: it asks the descriptor delta what has changed, then calls the
 * private helpers for what must be recorded. The flag uses_push_descriptors has to be settled
 * before AssignLayouts, because it shapes the set layout and later picks the binding path.
 */
#include "gpu/video_core/renderer_vulkan/pipeline_cache/pipeline.h"

#include <algorithm>

#include <fmt/format.h>

#include "gpu/shim/front/perf_stats.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/descriptor_delta.h"
#include "gpu/video_core/renderer_vulkan/vk_descriptor_heap.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"
#include "gpu/video_core/skipcache/framework.h"

namespace Vulkan {

Pipeline::Pipeline(const Instance& instance_, Scheduler& scheduler_, DescriptorHeap& desc_heap_,
                   PipelineLayoutCache& layout_cache_, bool is_compute_)
    : instance{instance_}, scheduler{scheduler_}, desc_heap{desc_heap_},
      layout_cache{layout_cache_}, is_compute{is_compute_},
      uses_maintenance6{instance_.IsMaintenance6Supported()} {}

// Only the pipeline object is destroyed. The layouts came from the layout cache and may be in use
// by other pipelines. The instance must still be alive here.
Pipeline::~Pipeline() {
    if (pipeline) {
        instance.GetDevice().destroyPipeline(pipeline);
    }
}

bool Pipeline::FitsPushDescriptors(u32 count) const {
    return count <= instance.GetMaxPushDescriptors();
}

// `counter` runs on across calls, so several stages can share one set without their numbers
// colliding. The order is buffers, images, samplers, and it must match the numbers compiled into
// the shader.
void Pipeline::AddBindings(const Shader::Info& info, vk::ShaderStageFlags stage, u32& counter,
                           std::vector<vk::DescriptorSetLayoutBinding>& out) {
    for (size_t i = 0; i < info.buffers.size(); ++i) {
        out.push_back({.binding = counter++,
                       .descriptorType = vk::DescriptorType::eStorageBuffer,
                       .descriptorCount = 1,
                       .stageFlags = stage});
    }
    for (const Shader::ImageResource& image : info.images) {
        u32 count = 1;
        if (image.storage_mip_kind == Shader::StorageMipKind::Dynamic) {
            const AmdGpu::Image sharp = image.GetSharp(info);
            // A last level below the base level counts as one descriptor, so the subtraction
            // cannot go below zero.
            count = sharp.LastLevel() >= sharp.BaseLevel()
                        ? sharp.LastLevel() - sharp.BaseLevel() + 1
                        : 1;
        }
        out.push_back({.binding = counter,
                       .descriptorType = image.is_storage ? vk::DescriptorType::eStorageImage
                                                          : vk::DescriptorType::eSampledImage,
                       .descriptorCount = count,
                       .stageFlags = stage});
        // An image array uses up one number per descriptor. Starting from 0, two buffers take 0
        // and 1, an image with levels 0 to 3 sits at 2, and the next sampler gets 6.
        counter += count;
    }
    for (size_t i = 0; i < info.samplers.size(); ++i) {
        out.push_back({.binding = counter++,
                       .descriptorType = vk::DescriptorType::eSampler,
                       .descriptorCount = 1,
                       .stageFlags = stage});
    }
}

void Pipeline::AssignLayouts(std::span<const vk::DescriptorSetLayoutBinding> bindings,
                             const vk::PushConstantRange& push_range, std::string_view name) {
    // Vulkan accepts pushes only for a set layout made with this flag, and does not let such a
    // layout be allocated from a pool, so the flag must agree with the path BindResources takes.
    const vk::DescriptorSetLayoutCreateFlags flags =
        uses_push_descriptors ? vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR
                              : vk::DescriptorSetLayoutCreateFlags{};
    uses_image_arrays = std::any_of(bindings.begin(), bindings.end(), [](const auto& binding) {
        return binding.descriptorCount > 1;
    });
    const auto layouts = layout_cache.Acquire(bindings, flags, push_range, name);
    pipeline_layout = layouts.pipeline_layout;
    desc_set_layout = layouts.set_layout;
}

std::string Pipeline::GetDebugString() const {
    std::string out;
    for (const Shader::Info* info : stages) {
        if (!info) {
            continue;
        }
        if (!out.empty()) {
            out += ',';
        }
        // The width of 18 includes the "0x", so a hash always shows 16 digits: 0x12 prints as
        // 0x0000000000000012.
        out += fmt::format("{}_{:#018x}", Shader::NameOf(info->stage), info->pgm_hash);
    }
    return out;
}

void Pipeline::PushConstants(vk::CommandBuffer cmdbuf, vk::ShaderStageFlags stages,
                             const Shader::PushData& data) const {
    if (uses_maintenance6) {
        cmdbuf.pushConstants2(vk::PushConstantsInfo{.layout = pipeline_layout,
                                                    .stageFlags = stages,
                                                    .offset = 0,
                                                    .size = kPushDataSize,
                                                    .pValues = &data});
    } else {
        cmdbuf.pushConstants(pipeline_layout, stages, 0, kPushDataSize, &data);
    }
}

void Pipeline::PushDescriptors(vk::CommandBuffer cmdbuf,
                               std::span<const vk::WriteDescriptorSet> writes) const {
    // The newer command names shader stages where the older one names a bind point, so is_compute
    // is translated separately for each. Both ignore the dstSet of the writes.
    if (uses_maintenance6) {
        const vk::ShaderStageFlags stages = is_compute ? vk::ShaderStageFlagBits::eCompute
                                                       : vk::ShaderStageFlagBits::eAllGraphics;
        cmdbuf.pushDescriptorSet2(vk::PushDescriptorSetInfo{
            .stageFlags = stages,
            .layout = pipeline_layout,
            .set = 0,
            .descriptorWriteCount = static_cast<u32>(writes.size()),
            .pDescriptorWrites = writes.data()});
    } else {
        const auto bind_point =
            is_compute ? vk::PipelineBindPoint::eCompute : vk::PipelineBindPoint::eGraphics;
        cmdbuf.pushDescriptorSetKHR(bind_point, pipeline_layout, 0, writes);
    }
    // Counts push commands, not the descriptors in them.
    VideoCore::g_perf_stats.descriptor_pushes.fetch_add(1, std::memory_order_relaxed);
}

void Pipeline::BindHeapSet(vk::CommandBuffer cmdbuf,
                           std::span<vk::WriteDescriptorSet> writes) const {
    // A set is taken from the heap on each call, and its handle must be in every write before the
    // update.
    const vk::DescriptorSet set = desc_heap.Commit(desc_set_layout);
    for (vk::WriteDescriptorSet& write : writes) {
        write.dstSet = set;
    }
    instance.GetDevice().updateDescriptorSets(writes, {});
    const auto bind_point =
        is_compute ? vk::PipelineBindPoint::eCompute : vk::PipelineBindPoint::eGraphics;
    cmdbuf.bindDescriptorSets(bind_point, pipeline_layout, 0, set, {});
    auto& framework = VideoCore::Skipcache::Framework::Instance();
    // Graphics and compute have separate epochs, 0 and 1. Raising the epoch and notifying the
    // delta record that set 0 of this bind point was replaced.
    framework.descriptor_set_epoch[is_compute ? 1 : 0].fetch_add(1, std::memory_order_relaxed);
    DescriptorDelta::Instance().NoteHeapBind(is_compute, writes, instance.GetMaxPushDescriptors());
}

void Pipeline::BindResources(std::span<vk::WriteDescriptorSet> writes,
                             const Shader::PushData& push_data, u32 num_buffer_infos,
                             u32 num_image_infos) const {
    const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
    const vk::ShaderStageFlags stage_flags =
        is_compute ? vk::ShaderStageFlagBits::eCompute : vk::ShaderStageFlagBits::eAllGraphics;
    DescriptorDelta& delta = DescriptorDelta::Instance();
    // Push constants come before the test for empty writes, because a shader without descriptors
    // still needs them.
    if (!delta.PushConstantsMatch(push_data, pipeline_layout, static_cast<u32>(stage_flags))) {
        PushConstants(cmdbuf, stage_flags, push_data);
    }
    if (writes.empty()) {
        return;
    }
    if (!uses_push_descriptors) {
        BindHeapSet(cmdbuf, writes);
        return;
    }
    const DeltaOutcome outcome =
        delta.Compare(is_compute, pipeline_layout, scheduler.CurrentTick(), writes, bind_plan,
                      num_buffer_infos, num_image_infos);
    // The delta found that the bound descriptors already match, so nothing is recorded.
    if (outcome.action == DeltaAction::Skip) {
        return;
    }
    auto& framework = VideoCore::Skipcache::Framework::Instance();
    // The clock is read only for the pushes the delta chose to time.
    const u64 start = outcome.timed ? framework.Now() : 0;
    // A partial outcome pushes the delta's shortened list; the other remaining outcomes push all
    // the writes.
    PushDescriptors(cmdbuf, outcome.action == DeltaAction::Partial
                                ? delta.Compacted()
                                : std::span<const vk::WriteDescriptorSet>{writes});
    if (outcome.timed) {
        delta.NotePushTime(framework.Now() - start);
    }
}

} // namespace Vulkan
