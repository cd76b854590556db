// The overlay's Vulkan renderer: Dear ImGui draw data recorded into a
// command buffer with dynamic rendering, Dear ImGui's own textures (the font
// atlas) kept in step with its texture requests, and the upload path for
// images the overlay shows (trophy icons).
//
// Frame slots: one vertex and one index buffer per slot (the slot count is
// the swapchain image count), and one list of staging buffers per slot.
// A slot comes round again after `image_count` frames; when the caller names
// the scheduler its frames are submitted on (BeginFrame), the slot waits for
// that submission's tick before its buffers are reused or freed.
#pragma once

#include <mutex>
#include <vector>

#include "gpu/shim/types.h"
#include "gpu/video_core/renderer_vulkan/vk_common.h"

struct ImDrawData;
struct ImTextureData;

namespace Vulkan {
class Scheduler;
}

namespace ImGui {

/// What a textured draw binds: one combined image sampler at binding 0.
/// Its address is the Dear ImGui texture ID.
struct Texture {
    vk::DescriptorSet descriptor_set;
};

} // namespace ImGui

namespace ImGui::Vulkan {

struct InitInfo {
    vk::Instance instance{};
    vk::PhysicalDevice physical_device{};
    vk::Device device{};
    u32 queue_family = 0;
    vk::Queue queue{};
    u32 image_count = 0;
    u64 min_allocation_size = 1024 * 1024;
    vk::PipelineCache pipeline_cache{};
    u32 subpass = 0;
    /// Dynamic-rendering formats: view mask 0 and one colour attachment.
    vk::Format color_format = vk::Format::eUndefined;
    const vk::AllocationCallbacks* allocator = nullptr;
    /// Called with every result other than success.
    void (*check_vk_result_fn)(vk::Result) = nullptr;
};

/// A texture made by UploadTexture: the recorded upload until Upload, the
/// image until Destroy.
struct UploadTextureData {
    vk::Image image;
    vk::ImageView image_view;
    vk::DeviceMemory image_memory;
    vk::CommandBuffer command_buffer;
    vk::Buffer upload_buffer;
    vk::DeviceMemory upload_buffer_memory;
    ImGui::Texture* im_texture = nullptr;

    /// Submits the recorded upload and waits for the queue; frees the upload
    /// buffer and command buffer. The caller holds the queue (submit mutex).
    void Upload();
    /// Waits for the device, then frees the texture and the image.
    void Destroy();
    /// Frees a recorded upload that will never be submitted, then Destroy.
    void Discard();
};

/// Installs the renderer on the current Dear ImGui context. True when
/// installed (also when it already was).
bool Init(const InitInfo& info);
void Shutdown();

/// Names the scheduler whose next submission carries this frame's commands:
/// waits until the frame slot and staging slot about to be reused are done
/// on the GPU. Without it (null) the caller keeps the GPU idle between frames.
void BeginFrame(::Vulkan::Scheduler* scheduler);
/// Applies Dear ImGui's texture requests; records uploads outside rendering.
void UpdateTextures(ImDrawData* draw_data, vk::CommandBuffer command_buffer);
/// Records the draw data inside the caller's dynamic rendering pass.
void RenderDrawData(ImDrawData* draw_data, vk::CommandBuffer command_buffer,
                    vk::Pipeline pipeline = {});
/// Rebuilds the pipeline for another colour format (the device is idle).
void OnSurfaceFormatChange(vk::Format surface_format);

/// A texture for an image view (a null sampler is the default sampler).
ImGui::Texture* AddTexture(vk::ImageView image_view, vk::ImageLayout image_layout,
                           vk::Sampler sampler = {});
void RemoveTexture(ImGui::Texture* texture);
/// Records (does not submit) the upload of `size` bytes of pixels into a
/// new image. Fields stay null when a step fails (logged).
UploadTextureData UploadTexture(const void* data, vk::Format format, u32 width, u32 height,
                                std::size_t size);

/// What a test or bench may read of the renderer's state.
struct RendererStats {
    u32 frame_index = 0;
    u64 vertex_buffer_size = 0;
    u64 index_buffer_size = 0;
    u64 buffer_memory_alignment = 0;
    u32 pipeline_builds = 0;
    u32 draws_recorded = 0;
    u32 staging_buffers = 0;
};
RendererStats GetStats();

} // namespace ImGui::Vulkan
