// The Vulkan renderer's textures: descriptor sets for image views, Dear
// ImGui's texture requests (create, update, destroy) and the upload path of
// the overlay's own images.
#include <algorithm>
#include <cstring>

#include <imgui.h>

#include "gpu/imgui/renderer/imgui_impl_vulkan.h"
#include "gpu/imgui/renderer/imgui_impl_vulkan_data.h"
#include "gpu/imgui/renderer/overlay_rules.h"
#include "gpu/shim/assert.h"
#include "gpu/shim/log.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"

namespace ImGui::Vulkan {
namespace {

using ::Vulkan::Dispatcher;

// Turns pixels into Vulkan images that the overlay can sample, by two routes that share the same
// image, staging and descriptor steps. Textures managed by Dear ImGui are handled once per frame
// in UpdateTextures, which records copies into the frame's own command buffer and parks the
// staging buffers in a slot until that slot comes round again. The overlay's own images go through
// UploadTexture, which records into a separate command buffer that the caller then submits with
// Upload or drops with Discard; Destroy ends the image's life. Both routes reach the shader
// through AddTexture, whose returned pointer serves as the texture ID, and both take the device,
// pools and default sampler from the installed back-end record.
constexpr vk::ImageSubresourceRange kColorRange{
    .aspectMask = vk::ImageAspectFlagBits::eColor, .levelCount = 1, .layerCount = 1};

/// A sampled 2D image with device-local memory and a view; false (logged,
/// nothing left behind) when a step fails.
bool CreateImage(VkData& bd, vk::Format format, u32 width, u32 height, vk::Image& image,
                 vk::DeviceMemory& memory, vk::ImageView& view) {
    const vk::Device device = bd.init.device;
    const vk::ImageCreateInfo info{
        .imageType = vk::ImageType::e2D,
        .format = format,
        .extent = {width, height, 1},
        .mipLevels = 1,
        .arrayLayers = 1,
        .samples = vk::SampleCountFlagBits::e1,
        .tiling = vk::ImageTiling::eOptimal,
        .usage = vk::ImageUsageFlagBits::eTransferDst | vk::ImageUsageFlagBits::eSampled,
        .sharingMode = vk::SharingMode::eExclusive,
        .initialLayout = vk::ImageLayout::eUndefined,
    };
    vk::Result result = device.createImage(&info, bd.init.allocator, &image, Dispatcher());
    if (result != vk::Result::eSuccess) {
        CheckResult(bd, result);
        LOG_ERROR(ImGui, "Overlay image of {}x{} not created", width, height);
        // The handle is reset because its value after a failed create call can't be relied on, and
        // callers test handles to decide what to free.
        image = vk::Image{};
        return false;
    }
    vk::MemoryRequirements requirements;
    device.getImageMemoryRequirements(image, &requirements, Dispatcher());
    const u32 type =
        FindMemoryType(bd, vk::MemoryPropertyFlagBits::eDeviceLocal, requirements.memoryTypeBits);
    if (type != kNoMemoryType) {
        // The allocation is raised to the configured minimum: with the default of 1048576 bytes,
        // an image that needs 65536 bytes still gets 1048576, while a larger image gets exactly
        // what it requires.
        const vk::MemoryAllocateInfo allocate{
            .allocationSize = std::max(requirements.size, bd.init.min_allocation_size),
            .memoryTypeIndex = type};
        result = device.allocateMemory(&allocate, bd.init.allocator, &memory, Dispatcher());
        if (result == vk::Result::eSuccess) {
            result =
                static_cast<vk::Result>(Dispatcher().vkBindImageMemory(device, image, memory, 0));
        }
        // The view comes last because Vulkan wants memory bound to an image before a view of it is
        // created. A failed allocation or bind leaves its error in result and skips this step.
        if (result == vk::Result::eSuccess) {
            const vk::ImageViewCreateInfo view_info{.image = image,
                                                    .viewType = vk::ImageViewType::e2D,
                                                    .format = format,
                                                    .subresourceRange = kColorRange};
            result = device.createImageView(&view_info, bd.init.allocator, &view, Dispatcher());
        }
    }
    // The memory type needs its own test: when none was found, result still holds the success of
    // createImage and would hide the failure.
    if (type == kNoMemoryType || result != vk::Result::eSuccess) {
        CheckResult(bd, result);
        LOG_ERROR(ImGui, "Overlay image memory of {}x{} not allocated", width, height);
        // Undoes whatever was reached, in the order view, image, memory, so that nothing is freed
        // while an object made from it still exists. Handles go back to null, so the caller has
        // nothing to release.
        if (view) {
            device.destroyImageView(view, bd.init.allocator, Dispatcher());
            view = vk::ImageView{};
        }
        device.destroyImage(image, bd.init.allocator, Dispatcher());
        image = vk::Image{};
        if (memory) {
            device.freeMemory(memory, bd.init.allocator, Dispatcher());
            memory = vk::DeviceMemory{};
        }
        return false;
    }
    return true;
}

/// Records: the image to the transfer layout, the copy of a tightly packed
/// region from offset 0 of the buffer, the image to the shader-read layout.
void RecordUpload(vk::CommandBuffer cmd, vk::Image image, vk::Buffer buffer,
                  vk::ImageLayout old_layout, vk::PipelineStageFlags source_stages,
                  const vk::Offset3D& offset, const vk::Extent3D& extent) {
    // The source access mask is empty because earlier use of the image is at most shader reads,
    // which need ordering but no flush, and the queue submission itself makes the host's staging
    // writes visible. An old layout of eUndefined lets the driver drop the image's contents, so a
    // partial update must pass the real layout to keep the texels around its rectangle.
    const vk::ImageMemoryBarrier to_transfer{
        .srcAccessMask = {},
        .dstAccessMask = vk::AccessFlagBits::eTransferWrite,
        .oldLayout = old_layout,
        .newLayout = vk::ImageLayout::eTransferDstOptimal,
        .srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
        .dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
        .image = image,
        .subresourceRange = kColorRange,
    };
    cmd.pipelineBarrier(source_stages, vk::PipelineStageFlagBits::eTransfer, {}, 0, nullptr, 0,
                        nullptr, 1, &to_transfer, Dispatcher());
    // Row length and image height stay zero, which Vulkan reads as rows packed to the width of the
    // extent. The staging data must therefore have no padding between rows.
    const vk::BufferImageCopy region{
        .bufferOffset = 0,
        .imageSubresource = {.aspectMask = vk::ImageAspectFlagBits::eColor, .layerCount = 1},
        .imageOffset = offset,
        .imageExtent = extent,
    };
    cmd.copyBufferToImage(buffer, image, vk::ImageLayout::eTransferDstOptimal, 1, &region,
                          Dispatcher());
    // Makes the copied texels visible to fragment shader reads and waits for the copy. The final
    // layout has to match the one written into the descriptor by AddTexture, which is
    // eShaderReadOnlyOptimal for both upload routes.
    const vk::ImageMemoryBarrier to_shader{
        .srcAccessMask = vk::AccessFlagBits::eTransferWrite,
        .dstAccessMask = vk::AccessFlagBits::eShaderRead,
        .oldLayout = vk::ImageLayout::eTransferDstOptimal,
        .newLayout = vk::ImageLayout::eShaderReadOnlyOptimal,
        .srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
        .dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
        .image = image,
        .subresourceRange = kColorRange,
    };
    cmd.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer,
                        vk::PipelineStageFlagBits::eFragmentShader, {}, 0, nullptr, 0, nullptr, 1,
                        &to_shader, Dispatcher());
}

/// Makes the back-end objects of a texture Dear ImGui wants created; false
/// (logged) when they could not be made: the request stays for a later frame.
bool CreateManagedTexture(VkData& bd, ImTextureData* tex) {
    ASSERT_MSG(tex->TexID == ImTextureID_Invalid && tex->BackendUserData == nullptr,
               "tex->TexID == ImTextureID_Invalid && tex->BackendUserData == nullptr");
    // The image below is created with four 8-bit channels, so a texture in another pixel format
    // would not match its layout.
    ASSERT_MSG(tex->Format == ImTextureFormat_RGBA32, "tex->Format == ImTextureFormat_RGBA32");
    ManagedTexture made;
    if (!CreateImage(bd, vk::Format::eR8G8B8A8Unorm, static_cast<u32>(tex->Width),
                     static_cast<u32>(tex->Height), made.image, made.memory, made.view)) {
        return false;
    }
    ImGui::Texture* texture =
        AddTexture(made.view, vk::ImageLayout::eShaderReadOnlyOptimal, bd.default_sampler);
    // Without a descriptor the image can't be drawn, so the view, image and memory are released
    // here; no record points to them yet and nobody else could free them.
    if (texture == nullptr) {
        bd.init.device.destroyImageView(made.view, bd.init.allocator, Dispatcher());
        bd.init.device.destroyImage(made.image, bd.init.allocator, Dispatcher());
        bd.init.device.freeMemory(made.memory, bd.init.allocator, Dispatcher());
        return false;
    }
    // The record is allocated with IM_NEW and has to be released with IM_DELETE, as DestroyTexture
    // does. The texture ID is the address of the heap object from AddTexture, which stays valid
    // until RemoveTexture deletes it.
    auto* record = IM_NEW(ManagedTexture)(made);
    tex->BackendUserData = record;
    tex->SetTexID(reinterpret_cast<ImTextureID>(texture));
    return true;
}

/// Uploads the whole texture (creation) or its update rectangle; false
/// (logged) when the staging buffer could not be made or mapped.
bool UploadManagedTexture(VkData& bd, ImTextureData* tex, bool creating, vk::CommandBuffer cmd) {
    const auto* record = static_cast<ManagedTexture*>(tex->BackendUserData);
    const int x = creating ? 0 : tex->UpdateRect.x;
    const int y = creating ? 0 : tex->UpdateRect.y;
    const int width = creating ? tex->Width : tex->UpdateRect.w;
    const int height = creating ? tex->Height : tex->UpdateRect.h;
    // An empty rectangle has nothing to copy, and Vulkan forbids buffers of size zero. Setting the
    // status to OK closes the request.
    if (width <= 0 || height <= 0) {
        tex->SetStatus(ImTextureStatus_OK);
        return true;
    }
    const std::size_t row_bytes = static_cast<std::size_t>(width) * tex->BytesPerPixel;
    const u64 upload_bytes = static_cast<u64>(row_bytes) * static_cast<u64>(height);
    StagingBuffer staging;
    if (!CreateHostBuffer(bd, upload_bytes, vk::BufferUsageFlagBits::eTransferSrc,
                          bd.init.min_allocation_size, staging.buffer, staging.memory)) {
        return false;
    }
    // Gathers the rectangle row by row, since its rows lie a full texture width apart in the
    // source but are packed in the staging buffer. For a 16x8 rectangle at 4 bytes per pixel,
    // row_bytes is 64 and upload_bytes is 512; row 3 lands at offset 192, while in a texture 512
    // pixels wide the source rows are 2048 bytes apart.
    const bool written = WriteHostMemory(bd, staging.memory, [&](std::byte* out) {
        for (int row = 0; row < height; ++row) {
            std::memcpy(out + row_bytes * row, tex->GetPixelsAt(x, y + row), row_bytes);
        }
    });
    if (!written) {
        DestroyBuffer(bd, staging.buffer, staging.memory);
        return false;
    }
    // An update starts from the shader-read layout left by the previous upload, and the fragment
    // shader stage makes the copy wait for earlier draws that still sample the image.
    RecordUpload(cmd, record->image, staging.buffer,
                 creating ? vk::ImageLayout::eUndefined : vk::ImageLayout::eShaderReadOnlyOptimal,
                 vk::PipelineStageFlagBits::eHost | vk::PipelineStageFlagBits::eFragmentShader,
                 {x, y, 0}, {static_cast<u32>(width), static_cast<u32>(height), 1});
    // The copy is merely recorded at this point, so the buffer must outlive this call. The slot
    // owns it until UpdateTextures reaches the same slot again.
    bd.staging[bd.staging_index].push_back(staging);
    tex->SetStatus(ImTextureStatus_OK);
    return true;
}

} // namespace

// Allocates one descriptor set, points binding 0 at the view and sampler, and returns a heap
// object holding the set, or null when allocation fails. The renderer must be installed. The view
// stays the caller's property and has to outlive the texture's use in draws.
ImGui::Texture* AddTexture(vk::ImageView image_view, vk::ImageLayout image_layout,
                           vk::Sampler sampler) {
    VkData* bd = BackendData();
    if (!sampler) {
        sampler = bd->default_sampler;
    }
    vk::DescriptorSet set;
    {
        // Vulkan requires access to a descriptor pool to be synchronised by the application, so
        // allocation here and freeing in RemoveTexture take the same mutex. Writing the new set
        // needs no lock, because no other code knows of it yet.
        std::scoped_lock lock{bd->pool_mutex};
        const vk::DescriptorSetAllocateInfo info{.descriptorPool = bd->descriptor_pool,
                                                 .descriptorSetCount = 1,
                                                 .pSetLayouts = &bd->set_layout};
        const vk::Result result = bd->init.device.allocateDescriptorSets(&info, &set, Dispatcher());
        if (result != vk::Result::eSuccess) {
            CheckResult(*bd, result);
            LOG_ERROR(ImGui, "Overlay texture descriptor not allocated");
            return nullptr;
        }
    }
    const vk::DescriptorImageInfo image{
        .sampler = sampler, .imageView = image_view, .imageLayout = image_layout};
    const vk::WriteDescriptorSet write{.dstSet = set,
                                       .dstBinding = 0,
                                       .descriptorCount = 1,
                                       .descriptorType = vk::DescriptorType::eCombinedImageSampler,
                                       .pImageInfo = &image};
    bd->init.device.updateDescriptorSets(1, &write, 0, nullptr, Dispatcher());
    return new ImGui::Texture{set};
}

// Returns the descriptor set to its pool and deletes the object, which makes its address invalid
// as a texture ID. The view and image are left alone. The GPU must be done with the set:
// DestroyTexture is reached from UpdateTextures after enough unused frames, and Destroy waits for
// the device first.
void RemoveTexture(ImGui::Texture* texture) {
    ASSERT_MSG(texture != nullptr, "texture != nullptr");
    VkData* bd = BackendData();
    {
        std::scoped_lock lock{bd->pool_mutex};
        CheckResult(*bd, bd->init.device.freeDescriptorSets(
                             bd->descriptor_pool, 1, &texture->descriptor_set, Dispatcher()));
    }
    delete texture;
}

// Frees the descriptor before the view it refers to, then the image and its memory. A texture
// without a back-end record skips straight to the status change. The caller makes sure that no
// frame in flight still samples the texture.
void DestroyTexture(ImTextureData* tex) {
    VkData* bd = BackendData();
    if (auto* record = static_cast<ManagedTexture*>(tex->BackendUserData)) {
        RemoveTexture(reinterpret_cast<ImGui::Texture*>(tex->TexID));
        bd->init.device.destroyImageView(record->view, bd->init.allocator, Dispatcher());
        bd->init.device.destroyImage(record->image, bd->init.allocator, Dispatcher());
        bd->init.device.freeMemory(record->memory, bd->init.allocator, Dispatcher());
        IM_DELETE(record);
        tex->SetTexID(ImTextureID_Invalid);
        tex->BackendUserData = nullptr;
    }
    // A texture that still holds its pixels and is not going away is made
    // again on the next frame.
    tex->SetStatus(tex->Pixels != nullptr && !tex->WantDestroyNextFrame
                       ? ImTextureStatus_WantCreate
                       : ImTextureStatus_Destroyed);
}

// Moves to the next staging slot, frees the buffers left there from its last use, then serves the
// texture requests. The slot's earlier copies must be finished on the GPU by now, which is what
// the wait in BeginFrame is for. This happens before the check for missing draw data, so old
// buffers are released even on a frame without requests.
void UpdateTextures(ImDrawData* draw_data, vk::CommandBuffer cmd) {
    VkData* bd = BackendData();
    if (bd == nullptr || bd->frame_count == 0) {
        return;
    }
    bd->staging_index = Overlay::NextSlot(bd->staging_index, bd->frame_count);
    for (StagingBuffer& staging : bd->staging[bd->staging_index]) {
        DestroyBuffer(*bd, staging.buffer, staging.memory);
    }
    bd->staging[bd->staging_index].clear();
    // Notes which submission will carry this slot's copies, so that a later wait knows the tick to
    // wait for. With no scheduler named, the slot's entry is left as it was.
    if (bd->scheduler != nullptr) {
        bd->staging_use[bd->staging_index] = {bd->scheduler, bd->scheduler->CurrentTick()};
    }
    if (draw_data == nullptr || draw_data->Textures == nullptr) {
        return;
    }
    for (ImTextureData* tex : *draw_data->Textures) {
        switch (tex->Status) {
        case ImTextureStatus_WantCreate:
            if (!CreateManagedTexture(*bd, tex)) {
                break;
            }
            // Creation leaves the status at WantCreate, so the shared call below sees creating as
            // true and fills the whole image instead of the update rectangle.
            [[fallthrough]];
        case ImTextureStatus_WantUpdates:
            if (!UploadManagedTexture(*bd, tex, tex->Status == ImTextureStatus_WantCreate, cmd)) {
                LOG_ERROR(ImGui, "Overlay texture update of {}x{} skipped this frame", tex->Width,
                          tex->Height);
            }
            break;
        case ImTextureStatus_WantDestroy:
            // Earlier frames may still be sampling the texture on the GPU. With 3 frame slots it
            // is destroyed once it has gone unused for at least 3 frames; until then the request
            // stays and is looked at again on the next call.
            if (tex->UnusedFrames >= static_cast<int>(bd->frame_count)) {
                DestroyTexture(tex);
            }
            break;
        default:
            break;
        }
    }
}

// Allocates a command buffer, makes the image, its descriptor and a filled staging buffer, then
// records the copy. The size must cover the packed image, since the recorded copy reads that much:
// a 64x64 image at 4 bytes per pixel needs 16384 bytes. On failure the returned fields are null,
// so callers can test im_texture or command_buffer.
UploadTextureData UploadTexture(const void* data, vk::Format format, u32 width, u32 height,
                                std::size_t size) {
    VkData* bd = BackendData();
    UploadTextureData out;
    if (bd == nullptr || data == nullptr || size == 0 || width == 0 || height == 0) {
        return out;
    }
    const vk::Device device = bd->init.device;
    {
        std::scoped_lock lock{bd->pool_mutex};
        const vk::CommandBufferAllocateInfo info{.commandPool = bd->command_pool,
                                                 .level = vk::CommandBufferLevel::ePrimary,
                                                 .commandBufferCount = 1};
        const vk::Result result =
            device.allocateCommandBuffers(&info, &out.command_buffer, Dispatcher());
        if (result != vk::Result::eSuccess) {
            CheckResult(*bd, result);
            LOG_ERROR(ImGui, "Overlay upload command buffer not allocated");
            return {};
        }
    }
    // Nulling the command buffer matters as much as freeing it: Upload takes a null one to mean
    // there is nothing to submit.
    const auto give_up = [&] {
        std::scoped_lock lock{bd->pool_mutex};
        device.freeCommandBuffers(bd->command_pool, 1, &out.command_buffer, Dispatcher());
        out.command_buffer = vk::CommandBuffer{};
    };
    const vk::CommandBufferBeginInfo begin{.flags = vk::CommandBufferUsageFlagBits::eOneTimeSubmit};
    CheckResult(
        *bd, static_cast<vk::Result>(Dispatcher().vkBeginCommandBuffer(
                 out.command_buffer, reinterpret_cast<const VkCommandBufferBeginInfo*>(&begin))));
    if (!CreateImage(*bd, format, width, height, out.image, out.image_memory, out.image_view)) {
        give_up();
        return out;
    }
    out.im_texture =
        AddTexture(out.image_view, vk::ImageLayout::eShaderReadOnlyOptimal, bd->default_sampler);
    const bool uploaded = CreateHostBuffer(*bd, size, vk::BufferUsageFlagBits::eTransferSrc,
                                           bd->init.min_allocation_size, out.upload_buffer,
                                           out.upload_buffer_memory) &&
                          WriteHostMemory(*bd, out.upload_buffer_memory, [&](std::byte* mapped) {
                              std::memcpy(mapped, data, size);
                          });
    // The descriptor and staging results are judged together, so one path cleans up after either.
    // Destroy then releases the image and, if it was made, the descriptor.
    if (out.im_texture == nullptr || !uploaded) {
        DestroyBuffer(*bd, out.upload_buffer, out.upload_buffer_memory);
        give_up();
        out.Destroy();
        return out;
    }
    // The image is new, so its old contents can be dropped and there are no earlier fragment
    // shader reads to wait for.
    RecordUpload(out.command_buffer, out.image, out.upload_buffer, vk::ImageLayout::eUndefined,
                 vk::PipelineStageFlagBits::eHost, {0, 0, 0}, {width, height, 1});
    CheckResult(*bd, static_cast<vk::Result>(Dispatcher().vkEndCommandBuffer(out.command_buffer)));
    return out;
}

// Submits without a fence and waits for the whole queue instead, because the staging buffer and
// command buffer may not be freed while the GPU uses them. The image and its descriptor stay alive
// for drawing. The command buffer ends up null, so a second call does nothing.
void UploadTextureData::Upload() {
    VkData* bd = BackendData();
    if (bd == nullptr || !command_buffer) {
        return;
    }
    const vk::SubmitInfo submit{.commandBufferCount = 1, .pCommandBuffers = &command_buffer};
    CheckResult(*bd, bd->init.queue.submit(1, &submit, vk::Fence{}, Dispatcher()));
    CheckResult(*bd, static_cast<vk::Result>(Dispatcher().vkQueueWaitIdle(bd->init.queue)));
    DestroyBuffer(*bd, upload_buffer, upload_buffer_memory);
    std::scoped_lock lock{bd->pool_mutex};
    bd->init.device.freeCommandBuffers(bd->command_pool, 1, &command_buffer, Dispatcher());
    command_buffer = vk::CommandBuffer{};
}

// The staging buffer and command buffer can go without a wait of their own because the recorded
// commands were not submitted. Destroy then handles the image side.
void UploadTextureData::Discard() {
    VkData* bd = BackendData();
    if (bd == nullptr) {
        return;
    }
    DestroyBuffer(*bd, upload_buffer, upload_buffer_memory);
    if (command_buffer) {
        std::scoped_lock lock{bd->pool_mutex};
        bd->init.device.freeCommandBuffers(bd->command_pool, 1, &command_buffer, Dispatcher());
        command_buffer = vk::CommandBuffer{};
    }
    Destroy();
}

// Each handle is tested before release and nulled afterwards, so this works on a half-built
// texture and a repeated call frees nothing twice. The device wait comes first because frames in
// flight may still sample the image. Without an installed renderer it returns and leaves the
// fields unchanged.
void UploadTextureData::Destroy() {
    VkData* bd = BackendData();
    if (bd == nullptr) {
        return;
    }
    const vk::Device device = bd->init.device;
    CheckResult(*bd, static_cast<vk::Result>(Dispatcher().vkDeviceWaitIdle(device)));
    if (im_texture != nullptr) {
        RemoveTexture(im_texture);
        im_texture = nullptr;
    }
    if (image_view) {
        device.destroyImageView(image_view, bd->init.allocator, Dispatcher());
        image_view = vk::ImageView{};
    }
    if (image) {
        device.destroyImage(image, bd->init.allocator, Dispatcher());
        image = vk::Image{};
    }
    if (image_memory) {
        device.freeMemory(image_memory, bd->init.allocator, Dispatcher());
        image_memory = vk::DeviceMemory{};
    }
}

} // namespace ImGui::Vulkan
