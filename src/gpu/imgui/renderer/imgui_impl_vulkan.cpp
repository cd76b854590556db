// The Vulkan renderer's device objects and frames: init and shutdown, the
// fixed objects and the pipeline, the per-slot vertex and index buffers and
// the recording of draw data.
#include "gpu/imgui/renderer/imgui_impl_vulkan.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <imgui.h>

#include "gpu/imgui/renderer/imgui_impl_vulkan_data.h"
#include "gpu/imgui/renderer/overlay_rules.h"
#include "gpu/shim/assert.h"
#include "gpu/shim/log.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"

namespace ImGui::Vulkan {
namespace {

// The included text is a list of 32-bit SPIR-V words, which is why the array is u32 while codeSize
// below takes sizeof, a byte count.
constexpr u32 kOverlayVertexShader[] = {
#include "host_shaders/overlay.vert.spv.inc"
};
constexpr u32 kOverlayFragmentShader[] = {
#include "host_shaders/overlay.frag.spv.inc"
};

// UploadGeometry sizes its buffers with kVertexBytes but copies and strides by sizeof(ImDrawVert).
// If the two differed, the copy could run past the buffer.
static_assert(sizeof(ImDrawVert) == Overlay::kVertexBytes, "vertex layout: pos, uv, colour");

using ::Vulkan::Dispatcher;

// Builds bd.pipeline for the current colour format. The handle is overwritten without being
// destroyed, so callers must pass it null. The pipeline layout has to exist already, while the
// shader modules are made on first use and kept for later rebuilds.
void CreatePipeline(VkData& bd) {
    const vk::Device device = bd.init.device;
    const auto* allocator = bd.init.allocator;
    if (!bd.vertex_module) {
        const vk::ShaderModuleCreateInfo info{.codeSize = sizeof(kOverlayVertexShader),
                                              .pCode = kOverlayVertexShader};
        CheckResult(bd,
                    device.createShaderModule(&info, allocator, &bd.vertex_module, Dispatcher()));
    }
    if (!bd.fragment_module) {
        const vk::ShaderModuleCreateInfo info{.codeSize = sizeof(kOverlayFragmentShader),
                                              .pCode = kOverlayFragmentShader};
        CheckResult(bd,
                    device.createShaderModule(&info, allocator, &bd.fragment_module, Dispatcher()));
    }
    const std::array stages{
        vk::PipelineShaderStageCreateInfo{
            .stage = vk::ShaderStageFlagBits::eVertex, .module = bd.vertex_module, .pName = "main"},
        vk::PipelineShaderStageCreateInfo{.stage = vk::ShaderStageFlagBits::eFragment,
                                          .module = bd.fragment_module,
                                          .pName = "main"},
    };
    const vk::VertexInputBindingDescription binding{
        .binding = 0, .stride = sizeof(ImDrawVert), .inputRate = vk::VertexInputRate::eVertex};
    // The colour is four packed bytes in ImDrawVert; the Unorm format hands them to the shader as
    // floats from 0 to 1.
    const std::array attributes{
        vk::VertexInputAttributeDescription{.location = 0,
                                            .binding = 0,
                                            .format = vk::Format::eR32G32Sfloat,
                                            .offset = offsetof(ImDrawVert, pos)},
        vk::VertexInputAttributeDescription{.location = 1,
                                            .binding = 0,
                                            .format = vk::Format::eR32G32Sfloat,
                                            .offset = offsetof(ImDrawVert, uv)},
        vk::VertexInputAttributeDescription{.location = 2,
                                            .binding = 0,
                                            .format = vk::Format::eR8G8B8A8Unorm,
                                            .offset = offsetof(ImDrawVert, col)},
    };
    const vk::PipelineVertexInputStateCreateInfo vertex_input{
        .vertexBindingDescriptionCount = 1,
        .pVertexBindingDescriptions = &binding,
        .vertexAttributeDescriptionCount = static_cast<u32>(attributes.size()),
        .pVertexAttributeDescriptions = attributes.data(),
    };
    const vk::PipelineInputAssemblyStateCreateInfo input_assembly{
        .topology = vk::PrimitiveTopology::eTriangleList};
    // Only the counts are fixed here. The rectangles are dynamic state, so a resize needs no new
    // pipeline, but both must be set in the command buffer before a draw.
    const vk::PipelineViewportStateCreateInfo viewport{.viewportCount = 1, .scissorCount = 1};
    // Culling is off, so the winding order of Dear ImGui's triangles does not matter.
    const vk::PipelineRasterizationStateCreateInfo rasterization{
        .polygonMode = vk::PolygonMode::eFill,
        .cullMode = vk::CullModeFlagBits::eNone,
        .frontFace = vk::FrontFace::eCounterClockwise,
        .lineWidth = 1.0f,
    };
    const vk::PipelineMultisampleStateCreateInfo multisample{.rasterizationSamples =
                                                                 vk::SampleCountFlagBits::e1};
    const vk::PipelineDepthStencilStateCreateInfo depth_stencil{};
    // Colour is blended by source alpha, while alpha accumulates as coverage: 0.5 drawn over 0.5
    // gives 0.5 + 0.5 * (1 - 0.5) = 0.75. Using the source alpha factor for alpha too would give
    // only 0.5.
    const vk::PipelineColorBlendAttachmentState blend_attachment{
        .blendEnable = vk::True,
        .srcColorBlendFactor = vk::BlendFactor::eSrcAlpha,
        .dstColorBlendFactor = vk::BlendFactor::eOneMinusSrcAlpha,
        .colorBlendOp = vk::BlendOp::eAdd,
        .srcAlphaBlendFactor = vk::BlendFactor::eOne,
        .dstAlphaBlendFactor = vk::BlendFactor::eOneMinusSrcAlpha,
        .alphaBlendOp = vk::BlendOp::eAdd,
        .colorWriteMask = vk::ColorComponentFlagBits::eR | vk::ColorComponentFlagBits::eG |
                          vk::ColorComponentFlagBits::eB | vk::ColorComponentFlagBits::eA,
    };
    const vk::PipelineColorBlendStateCreateInfo blend{.attachmentCount = 1,
                                                      .pAttachments = &blend_attachment};
    const std::array dynamic_states{vk::DynamicState::eViewport, vk::DynamicState::eScissor};
    const vk::PipelineDynamicStateCreateInfo dynamic{.dynamicStateCount =
                                                         static_cast<u32>(dynamic_states.size()),
                                                     .pDynamicStates = dynamic_states.data()};
    // Chained through pNext in place of a render pass, for dynamic rendering. This ties the
    // pipeline to one attachment format, which is why OnSurfaceFormatChange has to rebuild it.
    const vk::PipelineRenderingCreateInfo rendering{
        .viewMask = 0,
        .colorAttachmentCount = 1,
        .pColorAttachmentFormats = &bd.init.color_format,
    };
    const vk::GraphicsPipelineCreateInfo info{
        .pNext = &rendering,
        .flags = bd.pipeline_create_flags,
        .stageCount = static_cast<u32>(stages.size()),
        .pStages = stages.data(),
        .pVertexInputState = &vertex_input,
        .pInputAssemblyState = &input_assembly,
        .pViewportState = &viewport,
        .pRasterizationState = &rasterization,
        .pMultisampleState = &multisample,
        .pDepthStencilState = &depth_stencil,
        .pColorBlendState = &blend,
        .pDynamicState = &dynamic,
        .layout = bd.pipeline_layout,
        .subpass = bd.init.subpass,
    };
    CheckResult(bd, device.createGraphicsPipelines(bd.init.pipeline_cache, 1, &info, allocator,
                                                   &bd.pipeline, Dispatcher()));
    // Counts build calls, whatever result was reported above.
    ++bd.pipeline_builds;
}

// Creates the fixed objects whose handles are still null, so it can fill in again what
// DestroyDeviceObjects cleared. The order follows the dependencies: the set layout goes into the
// pipeline layout, and that into the pipeline. A failed creation is only reported through
// CheckResult; the steps after it still run.
void CreateDeviceObjects(VkData& bd) {
    const vk::Device device = bd.init.device;
    const auto* allocator = bd.init.allocator;
    if (!bd.descriptor_pool) {
        std::array<vk::DescriptorPoolSize, 11> sizes;
        // Descriptor type values 0 to 10 are Vulkan's core types, from sampler to input
        // attachment, so the loop index can serve as the type.
        for (u32 type = 0; type < sizes.size(); ++type) {
            sizes[type] = {.type = static_cast<vk::DescriptorType>(type), .descriptorCount = 1000};
        }
        // The free flag lets single sets be returned to the pool; without it they could only be
        // released by resetting or destroying the whole pool. At most 1000 sets can be live at
        // once.
        const vk::DescriptorPoolCreateInfo info{
            .flags = vk::DescriptorPoolCreateFlagBits::eFreeDescriptorSet,
            .maxSets = 1000,
            .poolSizeCount = static_cast<u32>(sizes.size()),
            .pPoolSizes = sizes.data(),
        };
        CheckResult(
            bd, device.createDescriptorPool(&info, allocator, &bd.descriptor_pool, Dispatcher()));
    }
    if (!bd.set_layout) {
        const vk::DescriptorSetLayoutBinding binding{
            .binding = 0,
            .descriptorType = vk::DescriptorType::eCombinedImageSampler,
            .descriptorCount = 1,
            .stageFlags = vk::ShaderStageFlagBits::eFragment,
        };
        const vk::DescriptorSetLayoutCreateInfo info{.bindingCount = 1, .pBindings = &binding};
        CheckResult(
            bd, device.createDescriptorSetLayout(&info, allocator, &bd.set_layout, Dispatcher()));
    }
    if (!bd.pipeline_layout) {
        // Holds two pairs of floats: the scale in bytes 0 to 7 and the translation in bytes 8 to
        // 15. SetupRenderState writes them with the same offsets.
        const vk::PushConstantRange push{
            .stageFlags = vk::ShaderStageFlagBits::eVertex, .offset = 0, .size = 16};
        const vk::PipelineLayoutCreateInfo info{.setLayoutCount = 1,
                                                .pSetLayouts = &bd.set_layout,
                                                .pushConstantRangeCount = 1,
                                                .pPushConstantRanges = &push};
        CheckResult(
            bd, device.createPipelineLayout(&info, allocator, &bd.pipeline_layout, Dispatcher()));
    }
    CreatePipeline(bd);
    {
        // The command pool handle is created and destroyed under this mutex; the block ends the
        // lock before the sampler is made.
        std::scoped_lock lock{bd.pool_mutex};
        if (!bd.command_pool) {
            const vk::CommandPoolCreateInfo info{
                .flags = vk::CommandPoolCreateFlagBits::eResetCommandBuffer,
                .queueFamilyIndex = bd.init.queue_family,
            };
            CheckResult(bd,
                        device.createCommandPool(&info, allocator, &bd.command_pool, Dispatcher()));
        }
    }
    if (!bd.default_sampler) {
        // The level-of-detail range is wide enough to leave every mip level of an image reachable.
        const vk::SamplerCreateInfo info{
            .magFilter = vk::Filter::eLinear,
            .minFilter = vk::Filter::eLinear,
            .mipmapMode = vk::SamplerMipmapMode::eLinear,
            .addressModeU = vk::SamplerAddressMode::eRepeat,
            .addressModeV = vk::SamplerAddressMode::eRepeat,
            .addressModeW = vk::SamplerAddressMode::eRepeat,
            .mipLodBias = 0.0f,
            .anisotropyEnable = vk::False,
            .maxAnisotropy = 1.0f,
            .minLod = -1000.0f,
            .maxLod = 1000.0f,
        };
        CheckResult(bd, device.createSampler(&info, allocator, &bd.default_sampler, Dispatcher()));
    }
}

/// Recreates a slot buffer for a need; false (logged, buffer gone) on failure.
bool CreateOrResizeBuffer(VkData& bd, RenderBuffer& buffer, u64 needed,
                          vk::BufferUsageFlags usage) {
    // The old buffer is destroyed at once, so the GPU must be done with it. BeginFrame's wait on
    // this slot provides for that.
    DestroyBuffer(bd, buffer.buffer, buffer.memory);
    // Cleared before the attempt, so a failure leaves a null buffer of size 0 and the slot's next
    // upload tries again.
    buffer.size = 0;
    const u64 size =
        Overlay::RenderBufferSize(needed, bd.init.min_allocation_size, bd.buffer_memory_alignment);
    if (!CreateHostBuffer(bd, size, usage, 0, buffer.buffer, buffer.memory)) {
        return false;
    }
    buffer.size = size;
    return true;
}

// Puts the command buffer into the state the draws rely on. It runs at the start of a frame and
// again whenever a draw list asks for a reset, so it must set everything a user callback may have
// changed, apart from the scissor and descriptor set, which each draw sets itself.
void SetupRenderState(const VkData& bd, ImDrawData* draw_data, vk::Pipeline pipeline,
                      vk::CommandBuffer cmd, const FrameRenderBuffers& buffers, int fb_width,
                      int fb_height) {
    cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline, Dispatcher());
    // Without vertices UploadGeometry was skipped, so the slot's buffers may still be null and
    // must not be bound.
    if (draw_data->TotalVtxCount > 0) {
        const vk::DeviceSize offset = 0;
        cmd.bindVertexBuffers(0, 1, &buffers.vertex.buffer, &offset, Dispatcher());
        cmd.bindIndexBuffer(buffers.index.buffer, 0, vk::IndexType::eUint32, Dispatcher());
    }
    const vk::Viewport viewport{.x = 0,
                                .y = 0,
                                .width = static_cast<float>(fb_width),
                                .height = static_cast<float>(fb_height),
                                .minDepth = 0.0f,
                                .maxDepth = 1.0f};
    cmd.setViewport(0, 1, &viewport, Dispatcher());
    // Maps display coordinates to Vulkan clip space as pos * scale + translate. With a width of
    // 1920 and DisplayPos.x of 100, the scale is 2 / 1920 and x = 100 lands on -1, x = 1060 on 0
    // and x = 2020 on 1. The size cannot be zero here, because RenderDrawData returns early for an
    // empty framebuffer.
    const std::array scale{2.0f / draw_data->DisplaySize.x, 2.0f / draw_data->DisplaySize.y};
    const std::array translate{-1.0f - draw_data->DisplayPos.x * scale[0],
                               -1.0f - draw_data->DisplayPos.y * scale[1]};
    cmd.pushConstants(bd.pipeline_layout, vk::ShaderStageFlagBits::eVertex, 0, sizeof(scale),
                      scale.data(), Dispatcher());
    cmd.pushConstants(bd.pipeline_layout, vk::ShaderStageFlagBits::eVertex, sizeof(scale),
                      sizeof(translate), translate.data(), Dispatcher());
}

/// Copies every list's vertices and indices into the slot's buffers (indices
/// widened to 32 bits). False (logged) when a buffer or its mapping failed:
/// the frame draws nothing.
bool UploadGeometry(VkData& bd, ImDrawData* draw_data, FrameRenderBuffers& buffers) {
    // The count is widened to 64 bits before multiplying, so a large one cannot overflow int. With
    // 20-byte vertices and an alignment of 16, 3 vertices take 60 bytes, rounded up to 64.
    const u64 vertex_bytes =
        Overlay::AlignUp(static_cast<u64>(draw_data->TotalVtxCount) * Overlay::kVertexBytes,
                         bd.buffer_memory_alignment);
    const u64 index_bytes =
        Overlay::AlignUp(static_cast<u64>(draw_data->TotalIdxCount) * Overlay::kIndexBytes,
                         bd.buffer_memory_alignment);
    // Slot buffers only grow: one that is large enough is kept and overwritten, so a steady
    // overlay stops allocating once each slot has seen its largest frame.
    if (!buffers.vertex.buffer || buffers.vertex.size < vertex_bytes) {
        if (!CreateOrResizeBuffer(bd, buffers.vertex, vertex_bytes,
                                  vk::BufferUsageFlagBits::eVertexBuffer)) {
            return false;
        }
    }
    if (!buffers.index.buffer || buffers.index.size < index_bytes) {
        if (!CreateOrResizeBuffer(bd, buffers.index, index_bytes,
                                  vk::BufferUsageFlagBits::eIndexBuffer)) {
            return false;
        }
    }
    // Lists are packed back to back in CmdLists order. RenderDrawData walks the same order when it
    // adds up its offsets, so the two loops must change together.
    const bool vertices_written = WriteHostMemory(bd, buffers.vertex.memory, [&](std::byte* out) {
        for (const ImDrawList* list : draw_data->CmdLists) {
            const std::size_t bytes = list->VtxBuffer.Size * sizeof(ImDrawVert);
            std::memcpy(out, list->VtxBuffer.Data, bytes);
            out += bytes;
        }
    });
    if (!vertices_written) {
        return false;
    }
    return WriteHostMemory(bd, buffers.index.memory, [&](std::byte* out) {
        auto* indices = reinterpret_cast<u32*>(out);
        for (const ImDrawList* list : draw_data->CmdLists) {
            // Indices are bound as eUint32, so 16-bit ones are widened one by one. Their values
            // stay relative to their own list; the vertex offset of the draw call moves them to
            // the right place.
            if constexpr (sizeof(ImDrawIdx) == sizeof(u32)) {
                std::memcpy(indices, list->IdxBuffer.Data, list->IdxBuffer.Size * sizeof(u32));
            } else {
                std::copy_n(list->IdxBuffer.Data, list->IdxBuffer.Size, indices);
            }
            indices += list->IdxBuffer.Size;
        }
    });
}

} // namespace

// The context is tested first because GetIO needs one. Null therefore means either no context or
// no initialised renderer.
VkData* BackendData() {
    return ImGui::GetCurrentContext() ? static_cast<VkData*>(ImGui::GetIO().BackendRendererUserData)
                                      : nullptr;
}

// Reports any result other than eSuccess to the callback, if one was given, and returns. It does
// not stop the caller, so code that depends on the outcome has to test the result itself.
void CheckResult(const VkData& bd, vk::Result result) {
    if (result != vk::Result::eSuccess && bd.init.check_vk_result_fn != nullptr) {
        bd.init.check_vk_result_fn(result);
    }
}

// Returns the lowest index that type_bits allows and that has all the requested flags. With
// type_bits 0b0110, where type 1 lacks a flag and type 2 has them all, the result is 2. A miss
// needs its own value, since 0 is a valid index.
u32 FindMemoryType(const VkData& bd, vk::MemoryPropertyFlags flags, u32 type_bits) {
    for (u32 i = 0; i < bd.memory_properties.memoryTypeCount; ++i) {
        if ((type_bits & (1u << i)) != 0 &&
            (bd.memory_properties.memoryTypes[i].propertyFlags & flags) == flags) {
            return i;
        }
    }
    return kNoMemoryType;
}

// Gives a buffer with memory bound at offset 0, or logs and returns false. Both handles should be
// null on entry: an old buffer handle would be overwritten without being destroyed, and a later
// failure would free whatever memory handle was passed in.
bool CreateHostBuffer(VkData& bd, u64 size, vk::BufferUsageFlags usage, u64 memory_floor,
                      vk::Buffer& buffer, vk::DeviceMemory& memory) {
    const vk::Device device = bd.init.device;
    const vk::BufferCreateInfo info{
        .size = size, .usage = usage, .sharingMode = vk::SharingMode::eExclusive};
    vk::Result result = device.createBuffer(&info, bd.init.allocator, &buffer, Dispatcher());
    if (result != vk::Result::eSuccess) {
        CheckResult(bd, result);
        LOG_ERROR(ImGui, "Overlay buffer of {} bytes not created", size);
        // The handle is reset because its value cannot be relied on after a failed creation, and
        // later code tests it for null.
        buffer = vk::Buffer{};
        return false;
    }
    vk::MemoryRequirements requirements;
    device.getBufferMemoryRequirements(buffer, &requirements, Dispatcher());
    // Keeps the largest alignment seen so far. It is known only after a buffer exists, so it
    // affects the sizes computed from the next upload step on.
    bd.buffer_memory_alignment = std::max(bd.buffer_memory_alignment, requirements.alignment);
    // Only host visibility is requested, so the chosen type may lack host coherence and writers
    // must not count on it.
    const u32 type =
        FindMemoryType(bd, vk::MemoryPropertyFlagBits::eHostVisible, requirements.memoryTypeBits);
    if (type == kNoMemoryType) {
        LOG_ERROR(ImGui, "No host-visible memory type for an overlay buffer");
        DestroyBuffer(bd, buffer, memory);
        return false;
    }
    // The floor can raise the allocation but never lower it: a requirement of 4096 with a floor of
    // 65536 allocates 65536. Slot buffers pass 0 and get just what the driver asks for.
    const vk::MemoryAllocateInfo allocate{
        .allocationSize = std::max(requirements.size, memory_floor), .memoryTypeIndex = type};
    result = device.allocateMemory(&allocate, bd.init.allocator, &memory, Dispatcher());
    // A failed bind shares the failure path below, where the memory already allocated is freed
    // along with the buffer.
    if (result == vk::Result::eSuccess) {
        result =
            static_cast<vk::Result>(Dispatcher().vkBindBufferMemory(device, buffer, memory, 0));
    }
    if (result != vk::Result::eSuccess) {
        CheckResult(bd, result);
        LOG_ERROR(ImGui, "Overlay buffer memory of {} bytes not allocated",
                  allocate.allocationSize);
        DestroyBuffer(bd, buffer, memory);
        return false;
    }
    return true;
}

// Accepts null handles and nulls what it destroys, so it may be called twice or on a half-built
// pair. The caller must know that the GPU no longer uses the buffer.
void DestroyBuffer(const VkData& bd, vk::Buffer& buffer, vk::DeviceMemory& memory) {
    if (buffer) {
        bd.init.device.destroyBuffer(buffer, bd.init.allocator, Dispatcher());
        buffer = vk::Buffer{};
    }
    if (memory) {
        bd.init.device.freeMemory(memory, bd.init.allocator, Dispatcher());
        memory = vk::DeviceMemory{};
    }
}

// Blocks until the GPU has finished the work stamped on the slot. A null scheduler means nothing
// is pending. The stamp keeps a raw pointer, so a scheduler must stay alive until its slots have
// been waited for.
void WaitForSlot(SlotUse& use) {
    if (use.scheduler != nullptr) {
        if (!use.scheduler->Wait(use.tick)) {
            LOG_WARNING(ImGui, "Overlay slot reused after a failed wait for tick {}", use.tick);
        }
    }
    // Cleared after a failed wait as well, so the same tick is not waited for again.
    use = {};
}

// Needs a current Dear ImGui context. A second call on the same context returns true and ignores
// the new info, so changed settings take effect only after Shutdown.
bool Init(const InitInfo& info) {
    ASSERT_MSG(info.instance, "info.instance != VK_NULL_HANDLE");
    ASSERT_MSG(info.physical_device, "info.physical_device != VK_NULL_HANDLE");
    ASSERT_MSG(info.device, "info.device != VK_NULL_HANDLE");
    ASSERT_MSG(info.image_count >= 2, "info.image_count >= 2");
    IMGUI_CHECKVERSION();
    ImGuiIO& io = ImGui::GetIO();
    if (io.BackendRendererUserData != nullptr) {
        return true;
    }
    auto* bd = IM_NEW(VkData)();
    bd->init = info;
    io.BackendRendererUserData = bd;
    io.BackendRendererName = "imgui_impl_vulkan_mirrowen";
    // The first flag lets a list with 16-bit indices hold more than 65536 vertices, which works
    // because RenderDrawData passes VtxOffset on. The second makes Dear ImGui request texture
    // creation and updates through ImTextureData.
    io.BackendFlags |=
        ImGuiBackendFlags_RendererHasVtxOffset | ImGuiBackendFlags_RendererHasTextures;
    info.physical_device.getMemoryProperties(&bd->memory_properties, Dispatcher());
    // Geometry and staging each get one slot per image, with a use record beside each slot, so the
    // CPU can fill one slot while the GPU still reads another.
    bd->frame_count = info.image_count;
    bd->frames.resize(info.image_count);
    bd->frame_use.resize(info.image_count);
    bd->staging.resize(info.image_count);
    bd->staging_use.resize(info.image_count);
    CreateDeviceObjects(*bd);
    return true;
}

// Frees everything the device owns for the overlay but keeps VkData registered. It does not wait,
// so submitted work that uses these objects must have finished before the call.
void DestroyDeviceObjects() {
    VkData* bd = BackendData();
    const vk::Device device = bd->init.device;
    const auto* allocator = bd->init.allocator;
    for (FrameRenderBuffers& frame : bd->frames) {
        DestroyBuffer(*bd, frame.vertex.buffer, frame.vertex.memory);
        DestroyBuffer(*bd, frame.index.buffer, frame.index.memory);
    }
    bd->frames.clear();
    bd->frame_index = 0;
    // A count of zero makes BeginFrame and RenderDrawData return at once, so neither touches the
    // emptied slot list.
    bd->frame_count = 0;
    for (ImTextureData* tex : ImGui::GetPlatformIO().Textures) {
        // A count of 1 means that no other context shares the texture; a shared one stays for its
        // remaining users. This runs while the pools and VkData still exist.
        if (tex->RefCount == 1) {
            DestroyTexture(tex);
        }
    }
    for (auto& list : bd->staging) {
        for (StagingBuffer& staging : list) {
            DestroyBuffer(*bd, staging.buffer, staging.memory);
        }
        list.clear();
    }
    {
        std::scoped_lock lock{bd->pool_mutex};
        if (bd->command_pool) {
            device.destroyCommandPool(bd->command_pool, allocator, Dispatcher());
            bd->command_pool = vk::CommandPool{};
        }
    }
    // Vulkan ignores null handles in destroy calls, so a partly built set needs no checks.
    // Clearing the handles afterwards matters, because CreateDeviceObjects creates only what is
    // null.
    device.destroyShaderModule(bd->vertex_module, allocator, Dispatcher());
    device.destroyShaderModule(bd->fragment_module, allocator, Dispatcher());
    device.destroySampler(bd->default_sampler, allocator, Dispatcher());
    device.destroyDescriptorSetLayout(bd->set_layout, allocator, Dispatcher());
    device.destroyDescriptorPool(bd->descriptor_pool, allocator, Dispatcher());
    device.destroyPipelineLayout(bd->pipeline_layout, allocator, Dispatcher());
    device.destroyPipeline(bd->pipeline, allocator, Dispatcher());
    bd->vertex_module = vk::ShaderModule{};
    bd->fragment_module = vk::ShaderModule{};
    bd->default_sampler = vk::Sampler{};
    bd->set_layout = vk::DescriptorSetLayout{};
    bd->descriptor_pool = vk::DescriptorPool{};
    bd->pipeline_layout = vk::PipelineLayout{};
    bd->pipeline = vk::Pipeline{};
}

// The device objects go first, since DestroyDeviceObjects finds VkData through the io pointer that
// is cleared next. The delete pairs with IM_NEW in Init and comes last.
void Shutdown() {
    VkData* bd = BackendData();
    ASSERT_MSG(bd != nullptr, "No renderer backend to shutdown, or already shutdown?");
    DestroyDeviceObjects();
    ImGuiIO& io = ImGui::GetIO();
    io.BackendRendererName = nullptr;
    io.BackendRendererUserData = nullptr;
    io.BackendFlags &=
        ~(ImGuiBackendFlags_RendererHasVtxOffset | ImGuiBackendFlags_RendererHasTextures);
    IM_DELETE(bd);
}

// Call this before the frame's texture and vertex uploads. It waits for the slots that come next
// without advancing either index; RenderDrawData later takes the same step for geometry. If a
// frame then draws nothing, the next call finds the same geometry slot already cleared and does
// not block on it.
void BeginFrame(::Vulkan::Scheduler* scheduler) {
    VkData* bd = BackendData();
    if (bd == nullptr || bd->frame_count == 0) {
        return;
    }
    bd->scheduler = scheduler;
    WaitForSlot(bd->frame_use[Overlay::NextSlot(bd->frame_index, bd->frame_count)]);
    WaitForSlot(bd->staging_use[Overlay::NextSlot(bd->staging_index, bd->frame_count)]);
}

// Records the draw data into cmd, which must be inside rendering to an attachment of the
// pipeline's colour format. A null pipeline selects the overlay's own.
void RenderDrawData(ImDrawData* draw_data, vk::CommandBuffer cmd, vk::Pipeline pipeline) {
    VkData* bd = BackendData();
    if (bd == nullptr || draw_data == nullptr || bd->frame_count == 0) {
        return;
    }
    // A display of 1280 x 720 at scale 1.5 gives 1920 x 1080 pixels. A minimised window gives 0
    // and returns before a slot is taken.
    const int fb_width = static_cast<int>(draw_data->DisplaySize.x * draw_data->FramebufferScale.x);
    const int fb_height =
        static_cast<int>(draw_data->DisplaySize.y * draw_data->FramebufferScale.y);
    if (fb_width <= 0 || fb_height <= 0) {
        return;
    }
    if (!pipeline) {
        pipeline = bd->pipeline;
    }
    bd->frame_index = Overlay::NextSlot(bd->frame_index, bd->frame_count);
    FrameRenderBuffers& buffers = bd->frames[bd->frame_index];
    if (bd->scheduler != nullptr) {
        // Stamped before the upload, so the slot counts as used even if the upload fails.
        bd->frame_use[bd->frame_index] = {bd->scheduler, bd->scheduler->CurrentTick()};
    }
    if (draw_data->TotalVtxCount > 0 && !UploadGeometry(*bd, draw_data, buffers)) {
        LOG_ERROR(ImGui, "Overlay frame skipped: its vertices could not be uploaded");
        return;
    }
    SetupRenderState(*bd, draw_data, pipeline, cmd, buffers, fb_width, fb_height);

    const ImVec2 clip_off = draw_data->DisplayPos;
    const ImVec2 clip_scale = draw_data->FramebufferScale;
    // All lists share one vertex and one index buffer, so these running totals say where the
    // current list starts.
    u32 global_vtx_offset = 0;
    u32 global_idx_offset = 0;
    for (const ImDrawList* list : draw_data->CmdLists) {
        for (const ImDrawCmd& command : list->CmdBuffer) {
            if (command.UserCallback != nullptr) {
                // ImDrawCallback_ResetRenderState is a marker value, not a real function, and must
                // never be called.
                if (command.UserCallback == ImDrawCallback_ResetRenderState) {
                    SetupRenderState(*bd, draw_data, pipeline, cmd, buffers, fb_width, fb_height);
                } else {
                    command.UserCallback(list, &command);
                }
                continue;
            }
            // Clip rectangles are in display coordinates: an x of 110 with DisplayPos.x 100 and
            // scale 2 becomes pixel 20. Clamping to 0 is required because Vulkan forbids negative
            // scissor offsets.
            const float min_x = std::max((command.ClipRect.x - clip_off.x) * clip_scale.x, 0.0f);
            const float min_y = std::max((command.ClipRect.y - clip_off.y) * clip_scale.y, 0.0f);
            const float max_x = std::min((command.ClipRect.z - clip_off.x) * clip_scale.x,
                                         static_cast<float>(fb_width));
            const float max_y = std::min((command.ClipRect.w - clip_off.y) * clip_scale.y,
                                         static_cast<float>(fb_height));
            // Written as negated comparisons so that a NaN bound is skipped too, as well as an
            // empty or inverted rectangle.
            if (!(max_x > min_x) || !(max_y > min_y)) {
                continue;
            }
            auto* texture = reinterpret_cast<ImGui::Texture*>(command.GetTexID());
            if (texture == nullptr) {
                continue;
            }
            const vk::Rect2D scissor{
                .offset = {static_cast<s32>(min_x), static_cast<s32>(min_y)},
                .extent = {static_cast<u32>(max_x - min_x), static_cast<u32>(max_y - min_y)}};
            cmd.setScissor(0, 1, &scissor, Dispatcher());
            cmd.bindDescriptorSets(vk::PipelineBindPoint::eGraphics, bd->pipeline_layout, 0, 1,
                                   &texture->descriptor_set, 0, nullptr, Dispatcher());
            // If the lists before this one hold 300 indices and 100 vertices, a command with
            // IdxOffset 6 and VtxOffset 0 starts at index 306 and adds 100 to each index value.
            cmd.drawIndexed(command.ElemCount, 1, command.IdxOffset + global_idx_offset,
                            static_cast<s32>(command.VtxOffset + global_vtx_offset), 0,
                            Dispatcher());
            ++bd->draws_recorded;
        }
        // Advanced by the full list size after its commands, because skipped commands still have
        // their data in the buffers.
        global_idx_offset += static_cast<u32>(list->IdxBuffer.Size);
        global_vtx_offset += static_cast<u32>(list->VtxBuffer.Size);
    }
}

// Rebuilds the pipeline when the colour format really changes. The old one is destroyed
// immediately, so no pending command buffer may still use it. Without a pipeline only the format
// is stored, ready for the next CreatePipeline.
void OnSurfaceFormatChange(vk::Format surface_format) {
    VkData* bd = BackendData();
    if (bd == nullptr || surface_format == bd->init.color_format) {
        return;
    }
    bd->init.color_format = surface_format;
    if (bd->pipeline) {
        bd->init.device.destroyPipeline(bd->pipeline, bd->init.allocator, Dispatcher());
        bd->pipeline = vk::Pipeline{};
        CreatePipeline(*bd);
    }
}

// Copies the counters into a snapshot; without a backend the defaults come back. The sizes
// describe the geometry slot used last.
RendererStats GetStats() {
    RendererStats stats;
    const VkData* bd = BackendData();
    if (bd == nullptr) {
        return stats;
    }
    stats.frame_index = bd->frame_index;
    // The slot list is empty after DestroyDeviceObjects, when even index 0 would be out of range.
    if (!bd->frames.empty()) {
        stats.vertex_buffer_size = bd->frames[bd->frame_index].vertex.size;
        stats.index_buffer_size = bd->frames[bd->frame_index].index.size;
    }
    stats.buffer_memory_alignment = bd->buffer_memory_alignment;
    stats.pipeline_builds = bd->pipeline_builds;
    stats.draws_recorded = bd->draws_recorded;
    for (const auto& list : bd->staging) {
        stats.staging_buffers += static_cast<u32>(list.size());
    }
    return stats;
}

} // namespace ImGui::Vulkan
