/*
 * Renders one draw call into a fresh color image, with no window, and returns the pixels to the
 * host. A job is turned into shader modules, an image, a pipeline and host buffers; then clear,
 * draw and copy are recorded into one command buffer, and the mapped readback buffer is read once
 * Submit has waited for the GPU. These objects are built anew for each call and released by scope,
 * in reverse order of declaration. That order matters, because the wait in Submit is what lets
 * them be destroyed on return.
 */
#include "offscreen_draw.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

#include "host_buffer.h"

namespace ks::test {

namespace {
// The single-sample image that is drawn into, with its memory and view. Its usage covers both
// roles it plays: color attachment first, then source of the copy. Optimal tiling leaves the texel
// layout to the driver, which is why the pixels come back through a copy into a buffer and not by
// mapping this memory.
struct ColorTarget {
    GpuDevice& gpu;
    vk::Image image;
    vk::DeviceMemory memory;
    vk::ImageView view;

    ColorTarget(GpuDevice& g, vk::Format format, std::uint32_t width, std::uint32_t height)
        : gpu{g} {
        const auto& dld = gpu.Dispatch();
        const vk::Device device = gpu.Device();
        image = device.createImage(
            vk::ImageCreateInfo{
                .imageType = vk::ImageType::e2D,
                .format = format,
                .extent = {width, height, 1},
                .mipLevels = 1,
                .arrayLayers = 1,
                .samples = vk::SampleCountFlagBits::e1,
                .tiling = vk::ImageTiling::eOptimal,
                .usage = vk::ImageUsageFlagBits::eColorAttachment | vk::ImageUsageFlagBits::eTransferSrc,
                .initialLayout = vk::ImageLayout::eUndefined,
            },
            nullptr, dld);
        const auto requirements = device.getImageMemoryRequirements(image, dld);
        // Empty property flags accept any memory type the image allows, as the host never maps
        // this memory.
        memory = device.allocateMemory(
            vk::MemoryAllocateInfo{.allocationSize = requirements.size,
                                   .memoryTypeIndex = gpu.FindMemoryType(requirements.memoryTypeBits, {})},
            nullptr, dld);
        device.bindImageMemory(image, memory, 0, dld);
        view = device.createImageView(
            vk::ImageViewCreateInfo{
                .image = image,
                .viewType = vk::ImageViewType::e2D,
                .format = format,
                .subresourceRange = {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1},
            },
            nullptr, dld);
    }
    // The view refers to the image and the image to the memory, so they are released in that
    // order.
    ~ColorTarget() {
        const auto& dld = gpu.Dispatch();
        gpu.Device().destroyImageView(view, nullptr, dld);
        gpu.Device().destroyImage(image, nullptr, dld);
        gpu.Device().freeMemory(memory, nullptr, dld);
    }
};

// The pipeline with its two layouts, built from the job and the module handles. A null tcs or gs
// leaves those stages out. The modules have to live just until the constructor returns, while the
// layouts are used again by DrawOffscreen to allocate and bind the descriptor set and to push
// constants.
struct GraphicsPipeline {
    GpuDevice& gpu;
    vk::DescriptorSetLayout set_layout;
    vk::PipelineLayout layout;
    vk::Pipeline pipeline;

    GraphicsPipeline(GpuDevice& g, const DrawJob& job, vk::ShaderModule vs, vk::ShaderModule fs,
                     vk::ShaderModule tcs, vk::ShaderModule tes, vk::ShaderModule gs)
        : gpu{g} {
        const auto& dld = gpu.Dispatch();
        const vk::Device device = gpu.Device();
        const vk::DescriptorSetLayoutBinding storage_binding{
            .binding = job.vertex_storage_binding,
            .descriptorType = vk::DescriptorType::eStorageBuffer,
            .descriptorCount = 1,
            .stageFlags = vk::ShaderStageFlagBits::eVertex};
        // Without storage data the count is zero and the binding pointer is ignored. The set
        // layout is still created, so the pipeline layout has one set in both cases and
        // DrawOffscreen can allocate and bind it without a special case.
        const bool has_storage = !job.vertex_storage.empty();
        set_layout = device.createDescriptorSetLayout(
            vk::DescriptorSetLayoutCreateInfo{.bindingCount = has_storage ? 1u : 0u,
                                              .pBindings = &storage_binding},
            nullptr, dld);
        const vk::PushConstantRange push_range{
            .stageFlags = vk::ShaderStageFlagBits::eAllGraphics,
            .offset = 0,
            .size = static_cast<std::uint32_t>(job.push_constants.size())};
        // Vulkan does not allow a push constant range of size zero, so an empty job declares none.
        // Otherwise the size must be a multiple of 4 and fit the device limit, and the stage flags
        // must match those given to pushConstants.
        const bool has_push = !job.push_constants.empty();
        layout = device.createPipelineLayout(
            vk::PipelineLayoutCreateInfo{.setLayoutCount = 1,
                                         .pSetLayouts = &set_layout,
                                         .pushConstantRangeCount = has_push ? 1u : 0u,
                                         .pPushConstantRanges = &push_range},
            nullptr, dld);
        // The control module alone decides here, because DrawOffscreen rejects a job that has just
        // one of the two tessellation modules.
        const bool tessellated = static_cast<bool>(tcs);
        std::vector<vk::PipelineShaderStageCreateInfo> stages{
            {.stage = vk::ShaderStageFlagBits::eVertex, .module = vs, .pName = "main"},
            {.stage = vk::ShaderStageFlagBits::eFragment, .module = fs, .pName = "main"},
        };
        if (tessellated) {
            stages.push_back({.stage = vk::ShaderStageFlagBits::eTessellationControl,
                              .module = tcs,
                              .pName = "main"});
            stages.push_back({.stage = vk::ShaderStageFlagBits::eTessellationEvaluation,
                              .module = tes,
                              .pName = "main"});
        }
        if (gs) {
            stages.push_back(
                {.stage = vk::ShaderStageFlagBits::eGeometry, .module = gs, .pName = "main"});
        }
        const vk::VertexInputBindingDescription vertex_binding{
            .binding = 0, .stride = job.vertex_stride, .inputRate = vk::VertexInputRate::eVertex};
        // The attributes all read from binding 0, one interleaved buffer stepped by vertex_stride.
        // With a stride of 20, an attribute at offset 12 starts at byte 2 * 20 + 12 = 52 for
        // vertex 2. A job without vertices declares no binding, so it must list no attributes
        // either.
        std::vector<vk::VertexInputAttributeDescription> attributes;
        for (const VertexAttributeDesc& a : job.attributes) {
            attributes.push_back(
                {.location = a.location, .binding = 0, .format = a.format, .offset = a.offset});
        }
        const bool has_vertices = !job.vertices.empty();
        const vk::PipelineVertexInputStateCreateInfo vertex_input{
            .vertexBindingDescriptionCount = has_vertices ? 1u : 0u,
            .pVertexBindingDescriptions = &vertex_binding,
            .vertexAttributeDescriptionCount = static_cast<std::uint32_t>(attributes.size()),
            .pVertexAttributeDescriptions = attributes.data()};
        // Tessellation stages take patches, so the vertices are then grouped by
        // patch_control_points instead of by three. Six vertices with patch_control_points of 3
        // make two patches.
        const vk::PipelineInputAssemblyStateCreateInfo assembly{
            .topology = tessellated ? vk::PrimitiveTopology::ePatchList
                                    : vk::PrimitiveTopology::eTriangleList};
        const vk::PipelineTessellationStateCreateInfo tessellation{.patchControlPoints =
                                                                       job.patch_control_points};
        // A viewport size of zero or less falls back to the target size, so a negative height does
        // not flip the image. The scissor stays at the full target, so a larger viewport scales
        // the geometry without writing outside it: a target 64 wide with a viewport_width of 128
        // shows the left half of clip space.
        const vk::Viewport viewport{
            0.0f,
            0.0f,
            job.viewport_width > 0.0f ? job.viewport_width : static_cast<float>(job.width),
            job.viewport_height > 0.0f ? job.viewport_height : static_cast<float>(job.height),
            0.0f,
            1.0f};
        const vk::Rect2D scissor{{0, 0}, {job.width, job.height}};
        const vk::PipelineViewportStateCreateInfo viewport_state{
            .viewportCount = 1, .pViewports = &viewport, .scissorCount = 1, .pScissors = &scissor};
        // With culling off, the winding of a triangle does not decide whether it is drawn.
        const vk::PipelineRasterizationStateCreateInfo raster{
            .polygonMode = vk::PolygonMode::eFill,
            .cullMode = vk::CullModeFlagBits::eNone,
            .frontFace = vk::FrontFace::eCounterClockwise,
            .lineWidth = 1.0f};
        const vk::PipelineMultisampleStateCreateInfo multisample{
            .rasterizationSamples = vk::SampleCountFlagBits::e1};
        // With write_zero set, both blend factors are zero, so a covered pixel becomes 0 in each
        // channel whatever the shader puts out: 0.5 drawn over a clear value of 1.0 gives 0.5 * 0
        // + 1.0 * 0 = 0. Pixels that are not covered keep the clear color. Without it, the shader
        // output is stored as is.
        const vk::PipelineColorBlendAttachmentState blend_attachment{
            .blendEnable = job.write_zero ? VK_TRUE : VK_FALSE,
            .srcColorBlendFactor = vk::BlendFactor::eZero,
            .dstColorBlendFactor = vk::BlendFactor::eZero,
            .colorBlendOp = vk::BlendOp::eAdd,
            .srcAlphaBlendFactor = vk::BlendFactor::eZero,
            .dstAlphaBlendFactor = vk::BlendFactor::eZero,
            .alphaBlendOp = vk::BlendOp::eAdd,
            .colorWriteMask = vk::ColorComponentFlagBits::eR | vk::ColorComponentFlagBits::eG |
                              vk::ColorComponentFlagBits::eB | vk::ColorComponentFlagBits::eA};
        const vk::PipelineColorBlendStateCreateInfo blend{.attachmentCount = 1,
                                                          .pAttachments = &blend_attachment};
        // Dynamic rendering uses this structure in place of a render pass. The format must equal
        // that of the view given to beginRendering; both come from job.target_format.
        const vk::PipelineRenderingCreateInfo rendering{.colorAttachmentCount = 1,
                                                        .pColorAttachmentFormats = &job.target_format};
        const vk::GraphicsPipelineCreateInfo info{
            .pNext = &rendering,
            .stageCount = static_cast<std::uint32_t>(stages.size()),
            .pStages = stages.data(),
            .pVertexInputState = &vertex_input,
            .pInputAssemblyState = &assembly,
            .pTessellationState = tessellated ? &tessellation : nullptr,
            .pViewportState = &viewport_state,
            .pRasterizationState = &raster,
            .pMultisampleState = &multisample,
            .pColorBlendState = &blend,
            .layout = layout,
        };
        // A destructor does not run for an object whose constructor throws, so the two layouts
        // made above are released here before the error goes on to the caller.
        try {
            pipeline = device.createGraphicsPipeline({}, info, nullptr, dld).value;
        } catch (...) {
            device.destroyPipelineLayout(layout, nullptr, dld);
            device.destroyDescriptorSetLayout(set_layout, nullptr, dld);
            throw;
        }
    }
    ~GraphicsPipeline() {
        gpu.Device().destroyPipeline(pipeline, nullptr, gpu.Dispatch());
        gpu.Device().destroyPipelineLayout(layout, nullptr, gpu.Dispatch());
        gpu.Device().destroyDescriptorSetLayout(set_layout, nullptr, gpu.Dispatch());
    }
};

// Builds a layout change for the one mip level and one layer of a color image. The ignored queue
// families mean that no ownership moves between queues. The access masks must fit the pipeline
// stages that the caller passes to pipelineBarrier.
vk::ImageMemoryBarrier Transition(vk::Image image, vk::ImageLayout from, vk::ImageLayout to,
                                  vk::AccessFlags src, vk::AccessFlags dst) {
    return vk::ImageMemoryBarrier{
        .srcAccessMask = src,
        .dstAccessMask = dst,
        .oldLayout = from,
        .newLayout = to,
        .srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
        .dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
        .image = image,
        .subresourceRange = {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1},
    };
}
} // namespace

// Draws the job and returns width times height 32-bit pixels, row by row. Throws
// std::invalid_argument when a module fails validation or when one tessellation module comes
// without the other. Width and height must not be zero, since Vulkan has no empty images.
Pixels DrawOffscreen(GpuDevice& gpu, const DrawJob& job) {
    const auto& dld = gpu.Dispatch();
    const ShaderModule vs{gpu, job.vertex_spirv};
    const ShaderModule fs{gpu, job.fragment_spirv};
    const ColorTarget target{gpu, job.target_format, job.width, job.height};
    if (job.tess_control_spirv.empty() != job.tess_eval_spirv.empty()) {
        throw std::invalid_argument("DrawOffscreen: give both tessellation modules or neither");
    }
    // A ShaderModule can be neither empty nor copied, so each optional stage is built in place
    // when its words are given.
    std::optional<ShaderModule> tcs;
    std::optional<ShaderModule> tes;
    std::optional<ShaderModule> gs;
    if (!job.tess_control_spirv.empty()) {
        tcs.emplace(gpu, job.tess_control_spirv);
        tes.emplace(gpu, job.tess_eval_spirv);
    }
    if (!job.geometry_spirv.empty()) {
        gs.emplace(gpu, job.geometry_spirv);
    }
    const GraphicsPipeline pipeline{gpu,
                                    job,
                                    vs.Handle(),
                                    fs.Handle(),
                                    tcs ? tcs->Handle() : vk::ShaderModule{},
                                    tes ? tes->Handle() : vk::ShaderModule{},
                                    gs ? gs->Handle() : vk::ShaderModule{}};
    // Widening the width first makes the product 64 bits wide; 65536 * 65536 * 4 would wrap to 0
    // in 32 bits. The 4 is the bytes per texel, so target_format has to be a four-byte format for
    // the copy to fit the buffer.
    const vk::DeviceSize size = vk::DeviceSize{job.width} * job.height * 4;
    HostBuffer readback{gpu, size, vk::BufferUsageFlagBits::eTransferDst};
    // Vulkan forbids buffers of size zero, so an empty job still gets 4 bytes here and 16 for
    // storage. The copy into them then moves nothing.
    HostBuffer vertices{gpu, std::max<vk::DeviceSize>(job.vertices.size(), 4),
                        vk::BufferUsageFlagBits::eVertexBuffer};
    std::ranges::copy(job.vertices, vertices.Bytes().begin());
    HostBuffer storage{gpu, std::max<vk::DeviceSize>(job.vertex_storage.size(), 16),
                       vk::BufferUsageFlagBits::eStorageBuffer};
    std::ranges::copy(job.vertex_storage, storage.Bytes().begin());
    const vk::Device device = gpu.Device();
    const vk::DescriptorPoolSize pool_size{.type = vk::DescriptorType::eStorageBuffer,
                                           .descriptorCount = 1};
    const vk::DescriptorPool pool = device.createDescriptorPool(
        vk::DescriptorPoolCreateInfo{.maxSets = 1, .poolSizeCount = 1, .pPoolSizes = &pool_size},
        nullptr, dld);
    // Destroys the pool, and with it the set allocated from it, also when a later step throws. It
    // is declared after the pipeline and buffers, so it goes before them.
    struct PoolGuard {
        GpuDevice& gpu;
        vk::DescriptorPool pool;
        ~PoolGuard() {
            gpu.Device().destroyDescriptorPool(pool, nullptr, gpu.Dispatch());
        }
    } pool_guard{gpu, pool};
    const vk::DescriptorSet set =
        device
            .allocateDescriptorSets(vk::DescriptorSetAllocateInfo{.descriptorPool = pool,
                                                                  .descriptorSetCount = 1,
                                                                  .pSetLayouts = &pipeline.set_layout},
                                    dld)
            .front();
    // With no storage data the set layout has no binding to write to. The range covers the whole
    // buffer with its padding: 4 bytes of data are seen by the shader as 16, the last 12 of them
    // zero.
    if (!job.vertex_storage.empty()) {
        const vk::DescriptorBufferInfo buffer_info{
            .buffer = storage.Handle(), .offset = 0, .range = VK_WHOLE_SIZE};
        device.updateDescriptorSets(vk::WriteDescriptorSet{.dstSet = set,
                                                           .dstBinding = job.vertex_storage_binding,
                                                           .descriptorCount = 1,
                                                           .descriptorType =
                                                               vk::DescriptorType::eStorageBuffer,
                                                           .pBufferInfo = &buffer_info},
                                    {}, dld);
    }

    gpu.Submit([&](vk::CommandBuffer cmd) {
        // The undefined old layout discards what the image held, which is harmless as the load
        // operation clears it. Nothing earlier touches the image, so there is no source access to
        // wait for.
        cmd.pipelineBarrier(vk::PipelineStageFlagBits::eTopOfPipe,
                            vk::PipelineStageFlagBits::eColorAttachmentOutput, {}, {}, {},
                            Transition(target.image, vk::ImageLayout::eUndefined,
                                       vk::ImageLayout::eColorAttachmentOptimal, {},
                                       vk::AccessFlagBits::eColorAttachmentWrite),
                            dld);
        vk::ClearValue clear{};
        clear.color.float32 = job.clear_color;
        const vk::RenderingAttachmentInfo color{
            .imageView = target.view,
            .imageLayout = vk::ImageLayout::eColorAttachmentOptimal,
            .loadOp = vk::AttachmentLoadOp::eClear,
            .storeOp = vk::AttachmentStoreOp::eStore,
            .clearValue = clear,
        };
        cmd.beginRendering(vk::RenderingInfo{.renderArea = {{0, 0}, {job.width, job.height}},
                                             .layerCount = 1,
                                             .colorAttachmentCount = 1,
                                             .pColorAttachments = &color},
                           dld);
        cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline.pipeline, dld);
        cmd.bindDescriptorSets(vk::PipelineBindPoint::eGraphics, pipeline.layout, 0, set, {}, dld);
        if (!job.push_constants.empty()) {
            cmd.pushConstants(pipeline.layout, vk::ShaderStageFlagBits::eAllGraphics, 0,
                              static_cast<std::uint32_t>(job.push_constants.size()),
                              job.push_constants.data(), dld);
        }
        if (!job.vertices.empty()) {
            const vk::DeviceSize offset = 0;
            const vk::Buffer buffer = vertices.Handle();
            cmd.bindVertexBuffers(0, buffer, offset, dld);
        }
        cmd.draw(job.vertex_count, 1, 0, 0, dld);
        cmd.endRendering(dld);
        // Makes the color writes finish and become visible before the copy reads them, and moves
        // the image to the layout the copy names. It comes after endRendering because such a
        // layout change is not allowed inside rendering.
        cmd.pipelineBarrier(vk::PipelineStageFlagBits::eColorAttachmentOutput,
                            vk::PipelineStageFlagBits::eTransfer, {}, {}, {},
                            Transition(target.image, vk::ImageLayout::eColorAttachmentOptimal,
                                       vk::ImageLayout::eTransferSrcOptimal,
                                       vk::AccessFlagBits::eColorAttachmentWrite,
                                       vk::AccessFlagBits::eTransferRead),
                            dld);
        // The buffer row length and image height stay zero, which means tightly packed rows. Pixel
        // (x, y) lands at byte 4 * (y * width + x); in an image 16 wide, pixel (3, 2) is at byte
        // 140.
        const vk::BufferImageCopy region{
            .imageSubresource = {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
            .imageExtent = {job.width, job.height, 1},
        };
        cmd.copyImageToBuffer(target.image, vk::ImageLayout::eTransferSrcOptimal, readback.Handle(),
                              region, dld);
        // Waiting for the GPU does not by itself make its writes visible to the host. This barrier
        // does, so the mapped memory shows the copied pixels once Submit returns.
        const vk::MemoryBarrier to_host{.srcAccessMask = vk::AccessFlagBits::eTransferWrite,
                                        .dstAccessMask = vk::AccessFlagBits::eHostRead};
        cmd.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer, vk::PipelineStageFlagBits::eHost,
                            {}, to_host, {}, {}, dld);
    });

    Pixels pixels{job.width, job.height, std::vector<std::uint32_t>(std::size_t{job.width} * job.height)};
    // The vector holds width * height words of four bytes, which is exactly size. The channel
    // order in a word follows target_format: with R8G8B8A8 on a little-endian host, red is the low
    // byte and opaque red reads 0xFF0000FF.
    std::memcpy(pixels.rgba8.data(), readback.Bytes().data(), static_cast<std::size_t>(size));
    return pixels;
}

} // namespace ks::test
