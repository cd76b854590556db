/*
 * Builds a real Vulkan pipeline from test-supplied SPIR-V and resource records. The constructor
 * sorts the stages into slots by stage number, derives the descriptor bindings and layout from the
 * records, then compiles the words and creates a compute or graphics pipeline against that layout.
 * The layout has to come first because pipeline creation takes it as input. With no words at all,
 * the work stops after the layout.
 */
#include "gpu_fakes/fake_pipeline.h"

#include <vector>

#include "gpu/shim/assert.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/renderer_vulkan/vk_shader_util.h"

namespace ks::test {
namespace {

// Stages without a case of their own map to compute.
vk::ShaderStageFlagBits FakeStageBit(Shader::SwStage stage) {
    switch (stage) {
    case Shader::SwStage::Fragment:
        return vk::ShaderStageFlagBits::eFragment;
    case Shader::SwStage::Vertex:
        return vk::ShaderStageFlagBits::eVertex;
    case Shader::SwStage::Geometry:
        return vk::ShaderStageFlagBits::eGeometry;
    case Shader::SwStage::TessellationControl:
        return vk::ShaderStageFlagBits::eTessellationControl;
    case Shader::SwStage::TessellationEval:
        return vk::ShaderStageFlagBits::eTessellationEvaluation;
    default:
        return vk::ShaderStageFlagBits::eCompute;
    }
}

} // namespace

FakePipeline::FakePipeline(const Vulkan::Instance& instance_, Vulkan::Scheduler& scheduler_,
                           Vulkan::DescriptorHeap& heap, Vulkan::PipelineLayoutCache& layouts,
                           std::initializer_list<FakeStage> list, vk::Format color)
    : Pipeline{instance_, scheduler_, heap, layouts,
               list.size() == 1 && list.begin()->stage == Shader::SwStage::Compute} {
    std::array<std::span<const u32>, Shader::NUM_SW_STAGES> words{};
    for (const FakeStage& stage : list) {
        // Indexing by stage makes the order of the list irrelevant; if a stage is listed twice,
        // the later entry replaces the earlier one.
        stages[static_cast<u32>(stage.stage)] = stage.info;
        words[static_cast<u32>(stage.stage)] = stage.words;
    }
    std::vector<vk::DescriptorSetLayoutBinding> bindings;
    // Shared across the loop, so with stages using 2 and 3 bindings the second begins at 2 and the
    // total is 5.
    u32 counter = 0;
    for (u32 i = 0; i < Shader::NUM_SW_STAGES; ++i) {
        if (stages[i] != nullptr) {
            AddBindings(*stages[i], FakeStageBit(static_cast<Shader::SwStage>(i)), counter,
                        bindings);
        }
    }
    descriptor_count = counter;
    uses_push_descriptors = FitsPushDescriptors(counter);
    const vk::ShaderStageFlags push_stages = is_compute ? vk::ShaderStageFlagBits::eCompute
                                                        : vk::ShaderStageFlagBits::eAllGraphics;
    AssignLayouts(bindings, {.stageFlags = push_stages, .offset = 0, .size = Vulkan::kPushDataSize},
                  "fake");

    const vk::Device device = instance.GetDevice();
    std::vector<vk::ShaderModule> modules;
    std::vector<vk::PipelineShaderStageCreateInfo> infos;
    for (u32 i = 0; i < Shader::NUM_SW_STAGES; ++i) {
        // A stage may have a record and no words: its bindings are in the layout already, and it
        // adds no shader module.
        if (words[i].empty()) {
            continue;
        }
        modules.push_back(Vulkan::CompileSPV(words[i], device));
        infos.push_back({.stage = FakeStageBit(static_cast<Shader::SwStage>(i)),
                         .module = modules.back(),
                         .pName = "main"});
    }
    // Starts as success so that the layout-only path passes the final check.
    vk::Result result = vk::Result::eSuccess;
    if (infos.empty()) {
        // Layout only: enough to bind resources.
    } else if (is_compute) {
        const vk::ComputePipelineCreateInfo create{.stage = infos.at(0), .layout = pipeline_layout};
        result = device.createComputePipelines({}, 1, &create, nullptr, &pipeline);
    } else {
        const vk::PipelineVertexInputStateCreateInfo vertex_input{};
        const vk::PipelineInputAssemblyStateCreateInfo assembly{
            .topology = vk::PrimitiveTopology::eTriangleList};
        // Only the counts are given; the rectangles are dynamic state and must be set in the
        // command buffer before a draw.
        const vk::PipelineViewportStateCreateInfo viewport{.viewportCount = 1, .scissorCount = 1};
        const vk::PipelineRasterizationStateCreateInfo raster{.lineWidth = 1.0f};
        const vk::PipelineMultisampleStateCreateInfo multisample{};
        // A default mask writes no channel, so the four bits are needed for a draw to change the
        // target.
        const vk::PipelineColorBlendAttachmentState attachment{
            .colorWriteMask = vk::ColorComponentFlagBits::eR | vk::ColorComponentFlagBits::eG |
                              vk::ColorComponentFlagBits::eB | vk::ColorComponentFlagBits::eA};
        const vk::PipelineColorBlendStateCreateInfo blend{.attachmentCount = 1,
                                                          .pAttachments = &attachment};
        const std::array dynamic_states{vk::DynamicState::eViewport, vk::DynamicState::eScissor};
        const vk::PipelineDynamicStateCreateInfo dynamic{
            .dynamicStateCount = static_cast<u32>(dynamic_states.size()),
            .pDynamicStates = dynamic_states.data()};
        // Dynamic rendering has no render pass to supply the target's format, so it is chained
        // here and must match the view rendered into.
        const vk::PipelineRenderingCreateInfo rendering{.colorAttachmentCount = 1,
                                                        .pColorAttachmentFormats = &color};
        const vk::GraphicsPipelineCreateInfo create{
            .pNext = &rendering,
            .stageCount = static_cast<u32>(infos.size()),
            .pStages = infos.data(),
            .pVertexInputState = &vertex_input,
            .pInputAssemblyState = &assembly,
            .pViewportState = &viewport,
            .pRasterizationState = &raster,
            .pMultisampleState = &multisample,
            .pColorBlendState = &blend,
            .pDynamicState = &dynamic,
            .layout = pipeline_layout};
        result = device.createGraphicsPipelines({}, 1, &create, nullptr, &pipeline);
    }
    // Vulkan allows modules to be destroyed once pipeline creation returns; doing it before the
    // check frees them on failure as well.
    for (const vk::ShaderModule module : modules) {
        device.destroyShaderModule(module);
    }
    ASSERT_MSG(result == vk::Result::eSuccess, "Test pipeline not created");
}

FakePipeline::~FakePipeline() = default;

} // namespace ks::test
