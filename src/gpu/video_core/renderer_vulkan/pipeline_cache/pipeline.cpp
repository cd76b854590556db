#include "gpu/video_core/renderer_vulkan/pipeline_cache/pipeline.h"

#include <algorithm>

#include <fmt/format.h>

#include "gpu/video_core/renderer_vulkan/pipeline_cache/descriptor_delta.h"
#include "gpu/video_core/renderer_vulkan/vk_descriptor_heap.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"
#include "gpu/video_core/skipcache/framework.h"

namespace Vulkan {

Pipeline::Pipeline(const Instance& instance_, Scheduler& scheduler_, DescriptorHeap& desc_heap_,
                   PipelineLayoutCache& layout_cache_, bool is_compute_)
    : instance{instance_}, scheduler{scheduler_}, desc_heap{desc_heap_},
      layout_cache{layout_cache_}, is_compute{is_compute_} {}

Pipeline::~Pipeline() {
    if (pipeline) {
        instance.GetDevice().destroyPipeline(pipeline);
    }
}

bool Pipeline::FitsPushDescriptors(u32 count) const {
    return count <= instance.GetMaxPushDescriptors();
}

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
            count = sharp.LastLevel() >= sharp.BaseLevel()
                        ? sharp.LastLevel() - sharp.BaseLevel() + 1
                        : 1;
        }
        out.push_back({.binding = counter,
                       .descriptorType = image.is_storage ? vk::DescriptorType::eStorageImage
                                                          : vk::DescriptorType::eSampledImage,
                       .descriptorCount = count,
                       .stageFlags = stage});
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
        out += fmt::format("{}_{:#018x}", Shader::NameOf(info->stage), info->pgm_hash);
    }
    return out;
}

void Pipeline::PushDescriptors(vk::CommandBuffer cmdbuf,
                               std::span<const vk::WriteDescriptorSet> writes) const {
    const auto bind_point =
        is_compute ? vk::PipelineBindPoint::eCompute : vk::PipelineBindPoint::eGraphics;
    cmdbuf.pushDescriptorSetKHR(bind_point, pipeline_layout, 0, writes);
}

void Pipeline::BindHeapSet(vk::CommandBuffer cmdbuf,
                           std::span<vk::WriteDescriptorSet> writes) const {
    const vk::DescriptorSet set = desc_heap.Commit(desc_set_layout);
    for (vk::WriteDescriptorSet& write : writes) {
        write.dstSet = set;
    }
    instance.GetDevice().updateDescriptorSets(writes, {});
    const auto bind_point =
        is_compute ? vk::PipelineBindPoint::eCompute : vk::PipelineBindPoint::eGraphics;
    cmdbuf.bindDescriptorSets(bind_point, pipeline_layout, 0, set, {});
    auto& framework = VideoCore::Skipcache::Framework::Instance();
    framework.descriptor_set_epoch[is_compute ? 1 : 0].fetch_add(1, std::memory_order_relaxed);
}

void Pipeline::BindResources(std::span<vk::WriteDescriptorSet> writes,
                             const Shader::PushData& push_data, u32 num_buffer_infos,
                             u32 num_image_infos) const {
    (void)num_buffer_infos;
    (void)num_image_infos;
    const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
    const vk::ShaderStageFlags stage_flags =
        is_compute ? vk::ShaderStageFlagBits::eCompute : vk::ShaderStageFlagBits::eAllGraphics;
    DescriptorDelta& delta = DescriptorDelta::Instance();
    if (!delta.PushConstantsMatch(push_data, pipeline_layout, static_cast<u32>(stage_flags))) {
        cmdbuf.pushConstants(pipeline_layout, stage_flags, 0, kPushDataSize, &push_data);
    }
    if (writes.empty()) {
        return;
    }
    if (!uses_push_descriptors) {
        BindHeapSet(cmdbuf, writes);
        return;
    }
    const DeltaOutcome outcome =
        delta.Compare(is_compute, pipeline_layout, scheduler.CurrentTick(), writes);
    switch (outcome.action) {
    case DeltaAction::Skip:
        return;
    case DeltaAction::Partial:
        PushDescriptors(cmdbuf, delta.Compacted());
        return;
    case DeltaAction::Full:
        PushDescriptors(cmdbuf, writes);
        return;
    }
}

} // namespace Vulkan
