/*
 * Hands out command buffers from a growing pool and recycles them by timeline tick. CommitResource
 * picks a slot whose tick the GPU has passed, or grows the pool through Allocate, then stamps the
 * slot with the open tick. CommandPool maps the slot to a command buffer.
 */
#include "gpu/video_core/renderer_vulkan/vk_resource_pool.h"

#include "gpu/shim/assert.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/renderer_vulkan/vk_master_semaphore.h"
#include "gpu/video_core/renderer_vulkan/vk_object_name.h"

namespace Vulkan {

namespace {
constexpr u64 kCommandBufferGrowStep = 4;
} // namespace

ResourcePool::ResourcePool(Semaphore* master_semaphore_, u64 grow_step_)
    : master_semaphore{master_semaphore_}, grow_step{grow_step_} {}

// Returns end when nothing is free, so callers compare against the end they passed.
std::size_t ResourcePool::FindFree(std::size_t begin, std::size_t end, u64 gpu_tick) const {
    for (std::size_t i = begin; i < end; ++i) {
        if (ticks[i] <= gpu_tick) {
            return i;
        }
    }
    return end;
}

// Searches from the hint with the cached GPU tick and queries the device only if that fails. With
// 4 busy slots and hint 2 it tries 2 to 3, refreshes, tries 2 to 3 again, then 0 to 1, and grows
// to 8. Slot 4 is returned and the hint becomes 5.
std::size_t ResourcePool::CommitResource() {
    const std::size_t size = ticks.size();
    const std::size_t hint = static_cast<std::size_t>(hint_iterator);
    std::size_t found = FindFree(hint, size, master_semaphore->KnownGpuTick());
    if (found == size) {
        master_semaphore->Refresh();
        const u64 gpu_tick = master_semaphore->KnownGpuTick();
        found = FindFree(hint, size, gpu_tick);
        if (found == size) {
            found = FindFree(0, hint, gpu_tick);
            if (found == hint) {
                // A failed search of the front part returns hint, which is a busy slot; size is
                // the common mark for nothing found.
                found = size;
            }
        }
    }
    if (found == size) {
        found = ManageOverflow();
    }
    // Used by the open session: reusable once its submission completed.
    ticks[found] = master_semaphore->OpenTick();
    hint_iterator = (found + 1) % ticks.size();
    return found;
}

std::size_t ResourcePool::ManageOverflow() {
    const std::size_t old_size = ticks.size();
    // Tick 0 marks the new slots as free, since the known GPU tick starts at 0.
    ticks.resize(old_size + grow_step, 0);
    Allocate(old_size, old_size + grow_step);
    return old_size;
}

CommandPool::CommandPool(const Instance& instance_, Semaphore* master_semaphore_)
    : ResourcePool{master_semaphore_, kCommandBufferGrowStep}, instance{instance_} {
    // Individual reset is needed because buffers of one pool become reusable at different ticks.
    const vk::CommandPoolCreateInfo info{
        .flags = vk::CommandPoolCreateFlagBits::eTransient |
                 vk::CommandPoolCreateFlagBits::eResetCommandBuffer,
        .queueFamilyIndex = instance.GetGraphicsQueueFamilyIndex(),
    };
    const vk::Result result =
        instance.GetDevice().createCommandPool(&info, nullptr, &cmd_pool, Dispatcher());
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create command pool: {}",
               ResultName(result));
    SetObjectName(instance.GetDevice(), cmd_pool, "CommandPool");
}

CommandPool::~CommandPool() {
    // Only drops the handles; destroying the pool frees the buffers, so the GPU must be done with
    // them.
    cmd_buffers.clear();
    if (cmd_pool) {
        instance.GetDevice().destroyCommandPool(cmd_pool, nullptr, Dispatcher());
    }
}

void CommandPool::Allocate(std::size_t begin, std::size_t end) {
    // The pool only ever grows by whole steps.
    ASSERT(end - begin == kCommandBufferGrowStep);
    cmd_buffers.resize(end);
    const vk::CommandBufferAllocateInfo info{
        .commandPool = cmd_pool,
        .level = vk::CommandBufferLevel::ePrimary,
        .commandBufferCount = static_cast<u32>(kCommandBufferGrowStep),
    };
    const vk::Result result =
        instance.GetDevice().allocateCommandBuffers(&info, cmd_buffers.data() + begin, Dispatcher());
    ASSERT(result == vk::Result::eSuccess);
    for (std::size_t i = begin; i < end; ++i) {
        SetObjectName(instance.GetDevice(), cmd_buffers[i], "CommandPool: Command Buffer {}",
                      static_cast<u64>(i));
    }
}

vk::CommandBuffer CommandPool::Commit() {
    return cmd_buffers[CommitResource()];
}

} // namespace Vulkan
