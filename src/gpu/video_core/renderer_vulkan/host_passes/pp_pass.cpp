/*
 * Draws an input image through a fragment shader into a frame's colour image, using dynamic
 * rendering instead of a render pass object. Create builds the layouts, the pipeline and the
 * sampler once and must run before Render. Render binds them, pushes the input view and the
 * settings straight into the command buffer, draws one triangle and moves the frame image to a
 * layout that later fragment shaders can read. The pipeline is tied to one colour format but not
 * to a size, because viewport and scissor are set for each draw.
 */
#include "gpu/video_core/renderer_vulkan/host_passes/pp_pass.h"

#include "gpu/shim/assert.h"
#include "gpu/video_core/renderer_vulkan/presenter/frame.h"
#include "gpu/video_core/renderer_vulkan/host_passes/host_marker.h"
#include "gpu/video_core/renderer_vulkan/host_passes/owned_handle.h"
#include "gpu/video_core/renderer_vulkan/host_passes/push_layouts.h"
#include "gpu/video_core/renderer_vulkan/vk_check.h"
#include "gpu/video_core/renderer_vulkan/vk_object_name.h"
#include "gpu/video_core/renderer_vulkan/vk_shader_util.h"
#include "gpu/video_core/skipcache/framework.h"

namespace Vulkan::HostPasses {

namespace {

constexpr u32 FS_TRI_VERT[] = {
#include "host_shaders/fs_tri.vert.spv.inc"
};
constexpr u32 POST_PROCESS_FRAG[] = {
#include "host_shaders/post_process.frag.spv.inc"
};

} // namespace

// The output format is baked into the pipeline, so the frame views given to Render must have this
// same format; another format needs another pipeline.
void PostProcessingPass::Create(vk::Device device, vk::Format output_format) {
    const vk::DescriptorSetLayoutBinding binding{
        .binding = 0,
        .descriptorType = vk::DescriptorType::eCombinedImageSampler,
        .descriptorCount = 1,
        .stageFlags = vk::ShaderStageFlagBits::eFragment,
    };
    // The push range is exactly one Settings block for the fragment stage, and Render pushes the
    // same size to the same stage. The shader's block has to agree with that struct.
    PushLayouts layouts = MakePushLayouts(device, {&binding, 1}, vk::ShaderStageFlagBits::eFragment,
                                          sizeof(Settings), "pp");
    descriptor_set_layout = std::move(layouts.set_layout);
    pipeline_layout = std::move(layouts.pipeline_layout);
    const vk::PipelineLayout layout = *pipeline_layout;

    // Both modules must stay alive until the pipeline has been created; after that they are no
    // longer needed and are destroyed below.
    const vk::ShaderModule vertex = CompileSPV(FS_TRI_VERT, device);
    ASSERT(vertex);
    SetObjectName(device, vertex, "fs_tri.vert");
    const vk::ShaderModule fragment = CompileSPV(POST_PROCESS_FRAG, device);
    ASSERT(fragment);
    SetObjectName(device, fragment, "post_process.frag");

    // Takes the place of a render pass: chained into the pipeline info, it names the single colour
    // format. Depth and stencil are undefined, which is why the pipeline has no depth-stencil
    // state.
    const vk::PipelineRenderingCreateInfo rendering{
        .viewMask = 0,
        .colorAttachmentCount = 1,
        .pColorAttachmentFormats = &output_format,
        .depthAttachmentFormat = vk::Format::eUndefined,
        .stencilAttachmentFormat = vk::Format::eUndefined,
    };
    const vk::PipelineShaderStageCreateInfo stages[] = {
        {.stage = vk::ShaderStageFlagBits::eVertex, .module = vertex, .pName = "main"},
        {.stage = vk::ShaderStageFlagBits::eFragment, .module = fragment, .pName = "main"},
    };
    // Left empty because no vertex buffer is bound. The vertex shader has to derive its positions
    // from the vertex index.
    const vk::PipelineVertexInputStateCreateInfo vertex_input{};
    const vk::PipelineInputAssemblyStateCreateInfo assembly{
        .topology = vk::PrimitiveTopology::eTriangleList,
        .primitiveRestartEnable = false,
    };
    // These 1x1 values are never used for drawing, since both states are dynamic; only the counts
    // of one matter here.
    const vk::Viewport viewport{0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f};
    const vk::Rect2D scissor{{0, 0}, {1, 1}};
    const vk::PipelineViewportStateCreateInfo viewport_state{
        .viewportCount = 1,
        .pViewports = &viewport,
        .scissorCount = 1,
        .pScissors = &scissor,
    };
    // Back faces are culled and clockwise is the front, so the vertex shader must emit its
    // triangle clockwise in framebuffer space or nothing is drawn.
    const vk::PipelineRasterizationStateCreateInfo raster{
        .depthClampEnable = false,
        .rasterizerDiscardEnable = false,
        .polygonMode = vk::PolygonMode::eFill,
        .cullMode = vk::CullModeFlagBits::eBack,
        .frontFace = vk::FrontFace::eClockwise,
        .depthBiasEnable = false,
        .lineWidth = 1.0f,
    };
    const vk::PipelineMultisampleStateCreateInfo multisample{
        .rasterizationSamples = vk::SampleCountFlagBits::e1,
        .sampleShadingEnable = false,
    };
    // With blending off, the shader's result replaces the target, alpha included.
    const vk::PipelineColorBlendAttachmentState attachment{
        .blendEnable = false,
        .colorWriteMask = vk::ColorComponentFlagBits::eR | vk::ColorComponentFlagBits::eG |
                          vk::ColorComponentFlagBits::eB | vk::ColorComponentFlagBits::eA,
    };
    const vk::PipelineColorBlendStateCreateInfo blend{
        .logicOpEnable = false,
        .logicOp = vk::LogicOp::eCopy,
        .attachmentCount = 1,
        .pAttachments = &attachment,
        .blendConstants = std::array{1.0f, 1.0f, 1.0f, 1.0f},
    };
    // Keeps the pipeline independent of the frame size, at the price that Render must set both
    // before it draws.
    const vk::DynamicState dynamic_states[] = {vk::DynamicState::eViewport,
                                               vk::DynamicState::eScissor};
    const vk::PipelineDynamicStateCreateInfo dynamic{
        .dynamicStateCount = 2,
        .pDynamicStates = dynamic_states,
    };
    const vk::GraphicsPipelineCreateInfo pipeline_info{
        .pNext = &rendering,
        .stageCount = 2,
        .pStages = stages,
        .pVertexInputState = &vertex_input,
        .pInputAssemblyState = &assembly,
        .pViewportState = &viewport_state,
        .pRasterizationState = &raster,
        .pMultisampleState = &multisample,
        .pDepthStencilState = nullptr,
        .pColorBlendState = &blend,
        .pDynamicState = &dynamic,
        .layout = layout,
    };
    vk::Pipeline made;
    Check(device.createGraphicsPipelines({}, 1, &pipeline_info, nullptr, &made, Dispatcher()),
          "create post process pipeline");
    pipeline = Own(device, made);

    device.destroyShaderModule(vertex, nullptr, Dispatcher());
    device.destroyShaderModule(fragment, nullptr, Dispatcher());

    // Linear filtering lets the input differ in size from the frame, and clamping keeps samples at
    // the border from wrapping to the opposite edge. The zero LOD range pins sampling to the
    // view's first mip.
    const vk::SamplerCreateInfo sampler_info{
        .magFilter = vk::Filter::eLinear,
        .minFilter = vk::Filter::eLinear,
        .mipmapMode = vk::SamplerMipmapMode::eNearest,
        .addressModeU = vk::SamplerAddressMode::eClampToEdge,
        .addressModeV = vk::SamplerAddressMode::eClampToEdge,
        .addressModeW = vk::SamplerAddressMode::eRepeat,
        .mipLodBias = 0.0f,
        .anisotropyEnable = false,
        .maxAnisotropy = 0.0f,
        .compareEnable = false,
        .minLod = 0.0f,
        .maxLod = 0.0f,
        .borderColor = vk::BorderColor::eFloatTransparentBlack,
        .unnormalizedCoordinates = false,
    };
    vk::Sampler made_sampler;
    Check(device.createSampler(&sampler_info, nullptr, &made_sampler, Dispatcher()),
          "create pp sampler");
    sampler = Own(device, made_sampler);
}

// The input size is unnamed and unused; the drawn area comes from the frame alone. On entry the
// input must be in the shader read-only layout and the frame image in the colour attachment
// layout. The call must be made outside any other rendering scope, as it begins its own.
void PostProcessingPass::Render(vk::CommandBuffer cmdbuf, vk::ImageView input, vk::Extent2D,
                                const Frame& frame, const Settings& settings) {
    const HostMarker marker{cmdbuf, "Host/Post processing"};
    // Clearing means the frame's earlier contents are never read, and pixels the draw might miss
    // come out as transparent black.
    const vk::RenderingAttachmentInfo attachment{
        .imageView = frame.image_view,
        .imageLayout = vk::ImageLayout::eColorAttachmentOptimal,
        .loadOp = vk::AttachmentLoadOp::eClear,
        .storeOp = vk::AttachmentStoreOp::eStore,
        .clearValue = vk::ClearValue{vk::ClearColorValue{std::array{0.0f, 0.0f, 0.0f, 0.0f}}},
    };
    const vk::Extent2D extent{frame.width, frame.height};
    const vk::RenderingInfo rendering{
        .renderArea = {{0, 0}, extent},
        .layerCount = 1,
        .colorAttachmentCount = 1,
        .pColorAttachments = &attachment,
    };
    auto& skipcache = VideoCore::Skipcache::Framework::Instance();
    cmdbuf.bindPipeline(vk::PipelineBindPoint::eGraphics, *pipeline, Dispatcher());
    // Viewport and scissor both span the whole frame, so a 1920x1080 frame gets a 1920x1080
    // viewport whatever the input's size.
    const vk::Viewport viewport{0.0f, 0.0f, static_cast<float>(frame.width),
                                static_cast<float>(frame.height), 0.0f, 1.0f};
    cmdbuf.setViewport(0, 1, &viewport, Dispatcher());
    const vk::Rect2D scissor{{0, 0}, extent};
    cmdbuf.setScissor(0, 1, &scissor, Dispatcher());
    // One graphics pipeline bind and one resource bind: the rasterizer binds
    // its own state anew.
    skipcache.NoteForeignBind(VideoCore::Skipcache::BindPoint::Graphics);

    const vk::DescriptorImageInfo image_info{
        .sampler = *sampler,
        .imageView = input,
        .imageLayout = vk::ImageLayout::eShaderReadOnlyOptimal,
    };
    const vk::WriteDescriptorSet write{
        .dstBinding = 0,
        .dstArrayElement = 0,
        .descriptorCount = 1,
        .descriptorType = vk::DescriptorType::eCombinedImageSampler,
        .pImageInfo = &image_info,
    };
    // The descriptor is recorded into the command buffer itself, so there is no set to allocate or
    // keep alive. The input view and the sampler must still outlive the GPU work.
    cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eGraphics, *pipeline_layout, 0, 1, &write,
                                Dispatcher());
    // The settings are copied at recording time, so the caller may change them for the next frame
    // straight away.
    cmdbuf.pushConstants(*pipeline_layout, vk::ShaderStageFlagBits::eFragment, 0,
                         sizeof(Settings), &settings, Dispatcher());

    cmdbuf.beginRendering(&rendering, Dispatcher());
    // Three vertices, one instance: a single triangle, with no buffers behind it.
    cmdbuf.draw(3, 1, 0, 0, Dispatcher());
    cmdbuf.endRendering(Dispatcher());

    // Recorded after rendering has ended, this makes the colour writes visible to fragment shader
    // reads, and to no other stage. It leaves the image in the general layout, so it must return
    // to the colour attachment layout before the same frame is rendered again.
    const vk::ImageMemoryBarrier2 barrier{
        .srcStageMask = vk::PipelineStageFlagBits2::eColorAttachmentOutput,
        .srcAccessMask = vk::AccessFlagBits2::eColorAttachmentWrite,
        .dstStageMask = vk::PipelineStageFlagBits2::eFragmentShader,
        .dstAccessMask = vk::AccessFlagBits2::eShaderRead,
        .oldLayout = vk::ImageLayout::eColorAttachmentOptimal,
        .newLayout = vk::ImageLayout::eGeneral,
        .srcQueueFamilyIndex = 0,
        .dstQueueFamilyIndex = 0,
        .image = frame.image,
        .subresourceRange = {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1},
    };
    cmdbuf.pipelineBarrier2(vk::DependencyInfo{.imageMemoryBarrierCount = 1,
                                               .pImageMemoryBarriers = &barrier},
                            Dispatcher());
}

} // namespace Vulkan::HostPasses
