/*
 * Copies one image into another by drawing a single triangle, either turning colour into
 * multisampled depth or copying colour where source or target may be multisampled. Each public
 * copy makes temporary views of both images, hands their destruction to the scheduler, finds or
 * builds a pipeline for the sample count and formats, and records the draw into the scheduler's
 * current command buffer. Pipelines are kept until the helper is destroyed, and all share one
 * layout with a single pushed texture. No barriers are recorded, so callers must have both images
 * in the layouts named here. Since the draw replaces bound state, it also tells the skip-cache
 * framework and the dynamic-state tracker.
 */
#include "gpu/video_core/texture_cache/blit_helper.h"

#include "gpu/shim/assert.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/renderer_vulkan/vk_object_name.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"
#include "gpu/video_core/renderer_vulkan/vk_shader_util.h"
#include "gpu/video_core/skipcache/framework.h"

namespace VideoCore {

namespace {

// The includes expand to the SPIR-V words of each shader, so the arrays are compiled into the
// program and no file is read at run time.
constexpr u32 FS_TRI_VERT[] = {
#include "host_shaders/fs_tri.vert.spv.inc"
};
constexpr u32 COLOR_TO_MS_DEPTH_FRAG[] = {
#include "host_shaders/color_to_ms_depth.frag.spv.inc"
};
constexpr u32 MS_IMAGE_BLIT_MSAA_FRAG[] = {
#include "host_shaders/ms_image_blit_msaa.frag.spv.inc"
};
constexpr u32 MS_IMAGE_BLIT_FRAG[] = {
#include "host_shaders/ms_image_blit.frag.spv.inc"
};

} // namespace

// Vulkan gives each sample-count bit the value of the count itself, so 4 casts straight to the
// four-sample bit. Zero, 3 or 32 would end in the unreachable branch.
vk::SampleCountFlagBits ToSampleCount(u32 num_samples) {
    switch (num_samples) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
        return static_cast<vk::SampleCountFlagBits>(num_samples);
    default:
        UNREACHABLE_MSG("Unknown samples count = {}", num_samples);
    }
}

// Creates what all pipelines share. The pipelines themselves are made on first use, because their
// formats and sample counts are known only then.
BlitHelper::BlitHelper(const Vulkan::Instance& instance_, Vulkan::Scheduler& scheduler_)
    : instance{instance_}, scheduler{scheduler_} {
    const vk::Device device = instance.GetDevice();
    fs_tri_vert = Vulkan::CompileSPV(FS_TRI_VERT, device);
    color_to_ms_depth_frag = Vulkan::CompileSPV(COLOR_TO_MS_DEPTH_FRAG, device);
    ms_image_blit_msaa_frag = Vulkan::CompileSPV(MS_IMAGE_BLIT_MSAA_FRAG, device);
    ms_image_blit_frag = Vulkan::CompileSPV(MS_IMAGE_BLIT_FRAG, device);

    // A sampled image without a sampler: the shaders can only fetch texels, not filter them. Draw
    // must write the same binding number and descriptor type.
    const vk::DescriptorSetLayoutBinding binding{0, vk::DescriptorType::eSampledImage, 1,
                                                 vk::ShaderStageFlagBits::eFragment};
    // With the push-descriptor flag the texture is recorded straight into the command buffer, so
    // there is no pool to manage and no set to keep alive until the GPU is done.
    const vk::DescriptorSetLayoutCreateInfo set_info{
        .flags = vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR,
        .bindingCount = 1,
        .pBindings = &binding,
    };
    vk::Result result =
        device.createDescriptorSetLayout(&set_info, nullptr, &texture_set_layout,
                                         Vulkan::Dispatcher());
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create descriptor set layout: {}",
               Vulkan::ResultName(result));
    const vk::PipelineLayoutCreateInfo layout_info{.setLayoutCount = 1,
                                                   .pSetLayouts = &texture_set_layout};
    result = device.createPipelineLayout(&layout_info, nullptr, &single_texture_layout,
                                         Vulkan::Dispatcher());
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create graphics pipeline layout: {}",
               Vulkan::ResultName(result));
    Vulkan::SetObjectName(device, single_texture_layout, "Single texture pipeline layout");
}

// Vulkan forbids destroying a pipeline that pending commands still use, so the GPU must have
// finished every blit before this runs. Temporary views are not handled here; their deferred
// operations destroy them.
BlitHelper::~BlitHelper() {
    const vk::Device device = instance.GetDevice();
    for (const auto* list : {&color_to_ms_depth_pipelines, &ms_copy_pipelines}) {
        for (const auto& [key, pipeline] : *list) {
            device.destroyPipeline(pipeline, nullptr, Vulkan::Dispatcher());
        }
    }
    for (vk::ShaderModule module :
         {fs_tri_vert, color_to_ms_depth_frag, ms_image_blit_msaa_frag, ms_image_blit_frag}) {
        device.destroyShaderModule(module, nullptr, Vulkan::Dispatcher());
    }
    device.destroyPipelineLayout(single_texture_layout, nullptr, Vulkan::Dispatcher());
    device.destroyDescriptorSetLayout(texture_set_layout, nullptr, Vulkan::Dispatcher());
}

// The key does not say whether the target is depth, so to_depth must agree with the key's format:
// it decides whether that format is used as the depth or the colour attachment format.
vk::Pipeline BlitHelper::CreatePipeline(const MsPipelineKey& key, bool to_depth) {
    // Depth is tested first, so src_msaa has no effect on depth pipelines.
    const vk::ShaderModule fragment = to_depth         ? color_to_ms_depth_frag
                                      : key.src_msaa ? ms_image_blit_msaa_frag
                                                     : ms_image_blit_frag;
    const vk::PipelineShaderStageCreateInfo stages[] = {
        {.stage = vk::ShaderStageFlagBits::eVertex, .module = fs_tri_vert, .pName = "main"},
        {.stage = vk::ShaderStageFlagBits::eFragment, .module = fragment, .pName = "main"},
    };
    // No vertex buffers are declared; the vertex shader has to derive the three corners from the
    // vertex index.
    const vk::PipelineVertexInputStateCreateInfo vertex_input{};
    const vk::PipelineInputAssemblyStateCreateInfo assembly{
        .topology = vk::PrimitiveTopology::eTriangleList};
    // Both counts stay zero, as Vulkan demands when viewport and scissor are set dynamically
    // together with their counts.
    const vk::PipelineViewportStateCreateInfo viewport{};
    const vk::PipelineRasterizationStateCreateInfo raster{
        .polygonMode = vk::PolygonMode::eFill,
        .cullMode = vk::CullModeFlagBits::eNone,
        .lineWidth = 1.0f,
    };
    // Has to match the sample count of the image drawn to, not that of the source.
    const vk::PipelineMultisampleStateCreateInfo multisample{
        .rasterizationSamples = ToSampleCount(key.num_samples)};
    // Vulkan writes depth only while the depth test is enabled, so the test is switched on and
    // made to pass always. Disabling it would silently drop the depth output.
    const vk::PipelineDepthStencilStateCreateInfo depth{
        .depthTestEnable = to_depth,
        .depthWriteEnable = to_depth,
        .depthCompareOp = vk::CompareOp::eAlways,
    };
    // Blending stays off, so the shader's output replaces the target's texels in all four
    // channels.
    const vk::PipelineColorBlendAttachmentState attachment{
        .colorWriteMask = vk::ColorComponentFlagBits::eR | vk::ColorComponentFlagBits::eG |
                          vk::ColorComponentFlagBits::eB | vk::ColorComponentFlagBits::eA};
    const vk::PipelineColorBlendStateCreateInfo blend{
        .logicOp = vk::LogicOp::eCopy,
        .attachmentCount = to_depth ? 0u : 1u,
        .pAttachments = to_depth ? nullptr : &attachment,
    };
    // Because the size is dynamic it is not part of the key, and one pipeline serves images of
    // every size.
    const vk::DynamicState dynamic_states[] = {vk::DynamicState::eViewportWithCount,
                                               vk::DynamicState::eScissorWithCount};
    const vk::PipelineDynamicStateCreateInfo dynamic{.dynamicStateCount = 2,
                                                     .pDynamicStates = dynamic_states};
    // Dynamic rendering takes the attachment formats here instead of a render pass. They must
    // match the views that Draw's caller attaches. The colour format is passed as a pointer into
    // key, which therefore has to live until the create call below returns.
    const vk::PipelineRenderingCreateInfo rendering{
        .colorAttachmentCount = to_depth ? 0u : 1u,
        .pColorAttachmentFormats = to_depth ? nullptr : &key.format,
        .depthAttachmentFormat = to_depth ? key.format : vk::Format::eUndefined,
    };
    const vk::GraphicsPipelineCreateInfo info{
        .pNext = &rendering,
        .stageCount = 2,
        .pStages = stages,
        .pVertexInputState = &vertex_input,
        .pInputAssemblyState = &assembly,
        .pViewportState = &viewport,
        .pRasterizationState = &raster,
        .pMultisampleState = &multisample,
        .pDepthStencilState = &depth,
        .pColorBlendState = &blend,
        .pDynamicState = &dynamic,
        .layout = single_texture_layout,
    };
    vk::Pipeline pipeline;
    const vk::Result result = instance.GetDevice().createGraphicsPipelines(
        {}, 1, &info, nullptr, &pipeline, Vulkan::Dispatcher());
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create graphics pipeline: {}",
               Vulkan::ResultName(result));
    // The debug name carries only the sample count, so pipelines differing in format or src_msaa
    // share a name in a capture.
    if (to_depth) {
        Vulkan::SetObjectName(instance.GetDevice(), pipeline, "Color to MS Depth {}",
                              key.num_samples);
    } else {
        Vulkan::SetObjectName(instance.GetDevice(), pipeline, "Non MS Image to MS Image {}",
                              key.num_samples);
    }
    return pipeline;
}

// A linear search over the pipelines made so far; a miss builds one on the spot, which stalls the
// first blit of each new combination. As to_depth is not compared, each list must always be used
// with the same flag, or a colour pipeline could be returned for a depth target.
vk::Pipeline BlitHelper::FindOrCreate(PipelineList& list, const MsPipelineKey& key,
                                      bool to_depth) {
    for (const auto& [made, pipeline] : list) {
        if (made == key) {
            return pipeline;
        }
    }
    list.emplace_back(key, CreatePipeline(key, to_depth));
    // The handle is returned by value, so later growth of the list cannot invalidate it.
    return list.back().second;
}

// Covers mip 0 and layer 0 only, so the blits never touch other levels or layers. The caller owns
// the view and must keep it until the GPU has finished with it.
vk::ImageView BlitHelper::MakeView(vk::Image image, vk::Format format,
                                   vk::ImageAspectFlags aspect, vk::ImageUsageFlags usage) {
    // Narrows the view to the one usage needed. Otherwise it would inherit all usages of the
    // image, and a format differing from the image's own might not support them.
    const vk::ImageViewUsageCreateInfo usage_info{.usage = usage};
    const vk::ImageViewCreateInfo info{
        .pNext = &usage_info,
        .image = image,
        .viewType = vk::ImageViewType::e2D,
        .format = format,
        .subresourceRange = {aspect, 0, 1, 0, 1},
    };
    vk::ImageView view;
    const vk::Result result =
        instance.GetDevice().createImageView(&info, nullptr, &view, Vulkan::Dispatcher());
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create image view: {}",
               Vulkan::ResultName(result));
    return view;
}

// Must be called outside any active rendering, since Vulkan does not allow beginRendering to nest.
// The pipeline's formats and sample count have to agree with the attachments in rendering.
void BlitHelper::Draw(u32 width, u32 height, vk::ImageView src_view, vk::Pipeline pipeline,
                      const vk::RenderingInfo& rendering) {
    const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
    cmdbuf.beginRendering(&rendering, Vulkan::Dispatcher());
    const vk::DescriptorImageInfo image_info{.imageView = src_view,
                                             .imageLayout =
                                                 vk::ImageLayout::eShaderReadOnlyOptimal};
    const vk::WriteDescriptorSet write{.dstBinding = 0,
                                       .descriptorCount = 1,
                                       .descriptorType = vk::DescriptorType::eSampledImage,
                                       .pImageInfo = &image_info};
    // Pushing before the pipeline is bound is valid because every pipeline here is created with
    // this same layout.
    cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eGraphics, single_texture_layout, 0, 1,
                                &write, Vulkan::Dispatcher());
    cmdbuf.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline, Vulkan::Dispatcher());
    // Both the pipeline and the set at the graphics bind point have just been replaced. Without
    // raising the epochs, a memo comparing them could skip a bind that the next draw needs.
    Skipcache::Framework::Instance().NoteForeignBind(Skipcache::BindPoint::Graphics);
    const vk::Viewport viewport{0.0f, 0.0f, static_cast<float>(width),
                                static_cast<float>(height), 0.0f, 1.0f};
    const vk::Rect2D scissor{{0, 0}, {width, height}};
    // Both are set on every draw, as the pipeline holds no values for them. The scissor limits the
    // triangle to the target rectangle.
    cmdbuf.setViewportWithCount(1, &viewport, Vulkan::Dispatcher());
    cmdbuf.setScissorWithCount(1, &scissor, Vulkan::Dispatcher());
    cmdbuf.draw(3, 1, 0, 0, Vulkan::Dispatcher());
    cmdbuf.endRendering(Vulkan::Dispatcher());
    // The blit bound its own pipeline and viewport: everything is written again.
    scheduler.GetDynamicState().MarkAllDirty();
}

// Expects src in shader-read-only layout and dst in depth-attachment layout. Only the depth aspect
// is written; stencil is not attached.
void BlitHelper::ReinterpretColorAsMsDepth(u32 width, u32 height, u32 num_samples,
                                           vk::Format src_format, vk::Format dst_format,
                                           vk::Image src, vk::Image dst) {
    const vk::ImageView src_view = MakeView(src, src_format, vk::ImageAspectFlagBits::eColor,
                                            vk::ImageUsageFlagBits::eSampled);
    const vk::ImageView dst_view =
        MakeView(dst, dst_format, vk::ImageAspectFlagBits::eDepth,
                 vk::ImageUsageFlagBits::eDepthStencilAttachment);
    const vk::Device device = instance.GetDevice();
    // The recorded commands refer to the views until the GPU has run them, so destroying them on
    // return would be too early. The lambda captures plain handles and not this, so it does not
    // depend on the helper still existing.
    scheduler.DeferOperation([device, src_view, dst_view] {
        device.destroyImageView(src_view, nullptr, Vulkan::Dispatcher());
        device.destroyImageView(dst_view, nullptr, Vulkan::Dispatcher());
    });
    // Old contents need not be loaded, as the triangle covers the whole render area; the result
    // must be stored for later use.
    const vk::RenderingAttachmentInfo depth{
        .imageView = dst_view,
        .imageLayout = vk::ImageLayout::eDepthAttachmentOptimal,
        .loadOp = vk::AttachmentLoadOp::eDontCare,
        .storeOp = vk::AttachmentStoreOp::eStore,
    };
    const vk::RenderingInfo rendering{
        .renderArea = {{0, 0}, {width, height}}, .layerCount = 1, .pDepthAttachment = &depth};
    // The source format is left out of the key because it affects only the view. Two blits to the
    // same four-sample depth format thus share one pipeline, even from different colour formats.
    const vk::Pipeline pipeline =
        FindOrCreate(color_to_ms_depth_pipelines, {num_samples, dst_format, false}, true);
    Draw(width, height, src_view, pipeline, rendering);
}

// Source and target are viewed in the same format, so texels are not reinterpreted. num_samples
// describes the target, while src_msaa says whether the source is read through the multisample
// shader.
void BlitHelper::CopyBetweenMsImages(u32 width, u32 height, u32 num_samples, vk::Format format,
                                     bool src_msaa, vk::Image src, vk::Image dst) {
    const vk::ImageView src_view =
        MakeView(src, format, vk::ImageAspectFlagBits::eColor, vk::ImageUsageFlagBits::eSampled);
    const vk::ImageView dst_view = MakeView(dst, format, vk::ImageAspectFlagBits::eColor,
                                            vk::ImageUsageFlagBits::eColorAttachment);
    const vk::Device device = instance.GetDevice();
    // Registered before the draw is recorded, so this relies on the scheduler running it only
    // after the commands recorded next have completed.
    scheduler.DeferOperation([device, src_view, dst_view] {
        device.destroyImageView(src_view, nullptr, Vulkan::Dispatcher());
        device.destroyImageView(dst_view, nullptr, Vulkan::Dispatcher());
    });
    const vk::RenderingAttachmentInfo color{
        .imageView = dst_view,
        .imageLayout = vk::ImageLayout::eColorAttachmentOptimal,
        .loadOp = vk::AttachmentLoadOp::eDontCare,
        .storeOp = vk::AttachmentStoreOp::eStore,
    };
    const vk::RenderingInfo rendering{.renderArea = {{0, 0}, {width, height}},
                                      .layerCount = 1,
                                      .colorAttachmentCount = 1,
                                      .pColorAttachments = &color};
    // src_msaa is part of the key since it selects the fragment shader: a single-sample and a
    // multisampled source with equal format and count need separate pipelines.
    const vk::Pipeline pipeline =
        FindOrCreate(ms_copy_pipelines, {num_samples, format, src_msaa}, false);
    Draw(width, height, src_view, pipeline, rendering);
}

} // namespace VideoCore
