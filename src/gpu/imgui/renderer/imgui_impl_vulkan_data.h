// The Vulkan renderer's back-end record and the helpers its two source files
// share (device objects and frames; textures and uploads).
#pragma once

#include <mutex>
#include <vector>

#include "gpu/imgui/renderer/imgui_impl_vulkan.h"

namespace ImGui::Vulkan {

inline constexpr u32 kNoMemoryType = 0xFFFFFFFF;

struct RenderBuffer {
    vk::DeviceMemory memory;
    u64 size = 0;
    vk::Buffer buffer;
};

struct FrameRenderBuffers {
    RenderBuffer vertex;
    RenderBuffer index;
};

struct StagingBuffer {
    vk::Buffer buffer;
    vk::DeviceMemory memory;
};

/// The submission that last used a slot: its scheduler and tick.
struct SlotUse {
    ::Vulkan::Scheduler* scheduler = nullptr;
    u64 tick = 0;
};

/// Back-end record of a Dear ImGui-managed texture.
struct ManagedTexture {
    vk::Image image;
    vk::DeviceMemory memory;
    vk::ImageView view;
};

struct VkData {
    InitInfo init;
    u64 buffer_memory_alignment = 256;
    vk::PipelineCreateFlags pipeline_create_flags{};
    vk::DescriptorPool descriptor_pool;
    vk::DescriptorSetLayout set_layout;
    vk::PipelineLayout pipeline_layout;
    vk::Pipeline pipeline;
    vk::ShaderModule vertex_module;
    vk::ShaderModule fragment_module;
    /// Guards the command pool and the descriptor pool.
    std::mutex pool_mutex;
    vk::CommandPool command_pool;
    vk::Sampler default_sampler;
    std::vector<std::vector<StagingBuffer>> staging;
    u32 staging_index = 0;
    u32 frame_index = 0;
    u32 frame_count = 0;
    std::vector<FrameRenderBuffers> frames;

    vk::PhysicalDeviceMemoryProperties memory_properties;
    std::vector<SlotUse> frame_use;
    std::vector<SlotUse> staging_use;
    /// The scheduler named by BeginFrame for the frame being recorded.
    ::Vulkan::Scheduler* scheduler = nullptr;
    u32 pipeline_builds = 0;
    u32 draws_recorded = 0;
};

/// The record installed on the current context (null when none).
VkData* BackendData();
/// Hands a failed result to the result-check callback.
void CheckResult(const VkData& bd, vk::Result result);
/// First memory type allowed by `type_bits` with all of `flags`; kNoMemoryType.
u32 FindMemoryType(const VkData& bd, vk::MemoryPropertyFlags flags, u32 type_bits);
/// A buffer of `size` bytes with host-visible memory bound (memory size at
/// least `memory_floor`), or false with nothing left behind (logged).
bool CreateHostBuffer(VkData& bd, u64 size, vk::BufferUsageFlags usage, u64 memory_floor,
                      vk::Buffer& buffer, vk::DeviceMemory& memory);
void DestroyBuffer(const VkData& bd, vk::Buffer& buffer, vk::DeviceMemory& memory);
/// Maps, fills with `fill`, flushes and unmaps; false (logged) when the map
/// fails. The whole allocation is mapped and flushed, so the range always
/// ends on the memory's end, whatever the device's flush atom.
template <typename Fill>
bool WriteHostMemory(const VkData& bd, vk::DeviceMemory memory, Fill&& fill);
/// Destroys the Dear ImGui texture's objects and marks it destroyed.
void DestroyTexture(ImTextureData* tex);
/// Destroys every device object.
void DestroyDeviceObjects();
/// Waits until the slot's last submission is done on the GPU.
void WaitForSlot(SlotUse& use);

template <typename Fill>
bool WriteHostMemory(const VkData& bd, vk::DeviceMemory memory, Fill&& fill) {
    void* mapped = nullptr;
    const vk::Result result =
        bd.init.device.mapMemory(memory, 0, VK_WHOLE_SIZE, {}, &mapped, ::Vulkan::Dispatcher());
    if (result != vk::Result::eSuccess || mapped == nullptr) {
        CheckResult(bd,
                    result == vk::Result::eSuccess ? vk::Result::eErrorMemoryMapFailed : result);
        return false;
    }
    fill(static_cast<std::byte*>(mapped));
    const vk::MappedMemoryRange range{.memory = memory, .offset = 0, .size = VK_WHOLE_SIZE};
    CheckResult(bd, bd.init.device.flushMappedMemoryRanges(1, &range, ::Vulkan::Dispatcher()));
    bd.init.device.unmapMemory(memory, ::Vulkan::Dispatcher());
    return true;
}

} // namespace ImGui::Vulkan
