/*
 * Builds a graphics pipeline for one colour attachment from SPIR-V words, filling in the fixed
 * state here and taking the rest from ColorPipelineStates. CreateColorPipeline does the work and
 * hands back the device's result; MakeColorPipeline wraps it and turns anything but success into a
 * failed expectation. Both reach the device through the Vulkan back end's dispatcher, and the
 * caller owns the pipeline.
 */
#include "vulkan_instance/color_pipeline.h"

#include <gtest/gtest.h>

#include "gpu/video_core/renderer_vulkan/vk_shader_util.h"

namespace ks::test {

vk::Result CreateColorPipeline(vk::Device device, std::span<const u32> vertex,
                               std::span<const u32> fragment, vk::PipelineLayout layout,
                               vk::Format format, const ColorPipelineStates& states,
                               vk::Pipeline* pipeline) {
    const auto& d = Vulkan::Dispatcher();
    const vk::ShaderModule vs = Vulkan::CompileSPV(vertex, device);
    const vk::ShaderModule fs = Vulkan::CompileSPV(fragment, device);
    const vk::PipelineShaderStageCreateInfo stages[] = {
        {.stage = vk::ShaderStageFlagBits::eVertex, .module = vs, .pName = "main"},
        {.stage = vk::ShaderStageFlagBits::eFragment, .module = fs, .pName = "main"},
    };
    const vk::PipelineVertexInputStateCreateInfo vertex_input{
        .vertexBindingDescriptionCount = static_cast<u32>(states.vertex_bindings.size()),
        .pVertexBindingDescriptions = states.vertex_bindings.data(),
        .vertexAttributeDescriptionCount = static_cast<u32>(states.vertex_attributes.size()),
        .pVertexAttributeDescriptions = states.vertex_attributes.data()};
    const vk::PipelineInputAssemblyStateCreateInfo assembly{
        .topology = vk::PrimitiveTopology::eTriangleList};
    // Whether the dynamic list is empty decides everything about viewport and scissor. With it
    // empty and an extent of 64 by 64, both cover 0,0 to 64,64. With even one dynamic state listed
    // the extent is ignored, so the draw must set both while recording.
    const bool fixed = states.dynamic.empty();
    const vk::Viewport viewport{0.0f, 0.0f, static_cast<float>(states.extent.width),
                                static_cast<float>(states.extent.height), 0.0f, 1.0f};
    const vk::Rect2D scissor{{0, 0}, states.extent};
    // Vulkan wants zero counts here when the with-count dynamic states are used, because the count
    // then comes from the command buffer.
    const vk::PipelineViewportStateCreateInfo viewport_state{
        .viewportCount = fixed ? 1u : 0u,
        .pViewports = fixed ? &viewport : nullptr,
        .scissorCount = fixed ? 1u : 0u,
        .pScissors = fixed ? &scissor : nullptr};
    const vk::PipelineRasterizationStateCreateInfo raster{.lineWidth = 1.0f};
    const vk::PipelineMultisampleStateCreateInfo multisample{
        .rasterizationSamples = vk::SampleCountFlagBits::e1};
    const vk::PipelineDepthStencilStateCreateInfo depth{};
    const vk::PipelineColorBlendAttachmentState blend_attachment{
        .colorWriteMask = vk::ColorComponentFlagBits::eR | vk::ColorComponentFlagBits::eG |
                          vk::ColorComponentFlagBits::eB | vk::ColorComponentFlagBits::eA};
    const vk::PipelineColorBlendStateCreateInfo blend{.attachmentCount = 1,
                                                      .pAttachments = &blend_attachment};
    const vk::PipelineDynamicStateCreateInfo dynamic{
        .dynamicStateCount = static_cast<u32>(states.dynamic.size()),
        .pDynamicStates = states.dynamic.data()};
    // Chained through pNext in place of a render pass, so the format must match that of the
    // attachment drawn to.
    const vk::PipelineRenderingCreateInfo rendering{.colorAttachmentCount = 1,
                                                    .pColorAttachmentFormats = &format};
    const vk::GraphicsPipelineCreateInfo info{
        .pNext = &rendering,
        .stageCount = 2,
        .pStages = stages,
        .pVertexInputState = &vertex_input,
        .pInputAssemblyState = &assembly,
        .pViewportState = &viewport_state,
        .pRasterizationState = &raster,
        .pMultisampleState = &multisample,
        .pDepthStencilState = &depth,
        .pColorBlendState = &blend,
        .pDynamicState = fixed ? nullptr : &dynamic,
        .layout = layout,
    };
    *pipeline = vk::Pipeline{};
    // The structures above point at locals and at the caller's spans, which need to live only
    // until this call returns.
    const vk::Result result = device.createGraphicsPipelines({}, 1, &info, nullptr, pipeline, d);
    // Modules are needed only while the pipeline is being created, so they go on success and
    // failure alike.
    device.destroyShaderModule(vs, nullptr, d);
    device.destroyShaderModule(fs, nullptr, d);
    return result;
}

vk::Pipeline MakeColorPipeline(vk::Device device, std::span<const u32> vertex,
                               std::span<const u32> fragment, vk::PipelineLayout layout,
                               vk::Format format, const ColorPipelineStates& states) {
    vk::Pipeline pipeline{};
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value;
    // execution goes on to the return.
    EXPECT_EQ(CreateColorPipeline(device, vertex, fragment, layout, format, states, &pipeline),
              vk::Result::eSuccess);
    return pipeline;
}

} // namespace ks::test
