// What graphics and compute pipelines share: the Vulkan pipeline with its
// layout and single descriptor-set layout, the guest shaders it was built
// from, and the binding of push constants and descriptors for a draw or
// dispatch. Binding goes one of two ways, chosen when the layout is made:
// push descriptors when every descriptor of the pipeline fits the device's
// push limit, else a set committed from the shared descriptor heap. On the
// push way the descriptor delta (descriptor_delta.h) may skip a push that
// would change nothing or push only the changed descriptors. With
// VK_KHR_maintenance6 the pushes go through the commands taking info records
// (vkCmdPushConstants2, vkCmdPushDescriptorSet2).
//
// Command-processor thread only.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "gpu/shader_recompiler/info.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/bind_plan.h"
#include "gpu/video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

class Instance;
class Scheduler;
class DescriptorHeap;
class PipelineLayoutCache;

/// Push constants are the whole push-data block.
inline constexpr u32 kPushDataSize = sizeof(Shader::PushData);
static_assert(kPushDataSize == 72);

class Pipeline {
public:
    Pipeline(const Instance& instance, Scheduler& scheduler, DescriptorHeap& desc_heap,
             PipelineLayoutCache& layout_cache, bool is_compute);
    virtual ~Pipeline();
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    bool FitsPushDescriptors(u32 count) const;

    /// Push constants, then the writes by push descriptors or a heap set
    /// (on the heap way the writes' dstSet is overwritten).
    void BindResources(std::span<vk::WriteDescriptorSet> writes, const Shader::PushData& push_data,
                       u32 num_buffer_infos, u32 num_image_infos) const;

    /// "<stage>_<hash>" of each present shader, joined with ",".
    std::string GetDebugString() const;

    vk::Pipeline Handle() const {
        return pipeline;
    }
    vk::PipelineLayout Layout() const {
        return pipeline_layout;
    }
    vk::DescriptorSetLayout SetLayout() const {
        return desc_set_layout;
    }
    bool UsesPushDescriptors() const {
        return uses_push_descriptors;
    }
    /// A binding of the layout holds more than one image (per-level arrays).
    bool UsesImageArrays() const {
        return uses_image_arrays;
    }
    bool IsCompute() const {
        return is_compute;
    }
    bool UsesMaintenance6() const {
        return uses_maintenance6;
    }
    /// Descriptors of the set layout.
    u32 DescriptorCount() const {
        return descriptor_count;
    }
    const std::array<const Shader::Info*, Shader::NUM_SW_STAGES>& Stages() const {
        return stages;
    }

    /// Points a stage at another Info of the same contents: a preloaded
    /// pipeline is built on the stored Info and then handed the program
    /// cache's, which each draw binds.
    void UseStageInfo(Shader::SwStage stage, const Shader::Info* info) {
        stages[static_cast<u32>(stage)] = info;
    }

    /// The rasterizer's resource binding keeps its plan here.
    mutable BindPlan bind_plan;

protected:
    void AssignLayouts(std::span<const vk::DescriptorSetLayoutBinding> bindings,
                       const vk::PushConstantRange& push_range, std::string_view name);
    /// Appends the Info's buffer, image and sampler bindings for `stage`,
    /// numbered from `counter` as the SPIR-V back end numbers them.
    static void AddBindings(const Shader::Info& info, vk::ShaderStageFlags stage, u32& counter,
                            std::vector<vk::DescriptorSetLayoutBinding>& out);

    const Instance& instance;
    Scheduler& scheduler;
    DescriptorHeap& desc_heap;
    PipelineLayoutCache& layout_cache;
    /// Destroyed with the pipeline object.
    vk::Pipeline pipeline;
    vk::PipelineLayout pipeline_layout;
    vk::DescriptorSetLayout desc_set_layout;
    std::array<const Shader::Info*, Shader::NUM_SW_STAGES> stages{};
    u32 descriptor_count = 0;
    bool uses_push_descriptors = false;
    bool uses_image_arrays = false;
    bool is_compute = false;
    /// The device has VK_KHR_maintenance6 (copied from the instance).
    bool uses_maintenance6 = false;

private:
    void PushConstants(vk::CommandBuffer cmdbuf, vk::ShaderStageFlags stages,
                       const Shader::PushData& data) const;
    void PushDescriptors(vk::CommandBuffer cmdbuf, std::span<const vk::WriteDescriptorSet> writes) const;
    void BindHeapSet(vk::CommandBuffer cmdbuf, std::span<vk::WriteDescriptorSet> writes) const;
};

} // namespace Vulkan
