// Pools whose slots are recycled by master-timeline tick. A slot remembers
// the tick of the submission that last used it and is handed out again once
// the GPU passed that tick; when every slot is in flight the pool grows by a
// fixed step. CommandPool hands out the scheduler's command buffers.
#pragma once

#include <vector>

#include "gpu/shim/types.h"
#include "gpu/video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

class Instance;
class Semaphore;

class ResourcePool {
public:
    ResourcePool(Semaphore* master_semaphore, u64 grow_step);
    virtual ~ResourcePool() = default;

    ResourcePool(const ResourcePool&) = delete;
    ResourcePool& operator=(const ResourcePool&) = delete;

    /// The number of slots.
    std::size_t Size() const {
        return ticks.size();
    }
    /// The tick a slot was last handed out with.
    u64 SlotTick(std::size_t index) const {
        return ticks[index];
    }
    u64 HintIterator() const {
        return hint_iterator;
    }

protected:
    /// A slot that is free now, marked as used by the tick being recorded.
    std::size_t CommitResource();

    /// Creates the resources of the slots [begin, end).
    virtual void Allocate(std::size_t begin, std::size_t end) = 0;

private:
    /// Grows by one step; returns the first new slot.
    std::size_t ManageOverflow();
    /// The first free slot in [begin, end), or end.
    std::size_t FindFree(std::size_t begin, std::size_t end, u64 gpu_tick) const;

    Semaphore* master_semaphore;
    u64 grow_step;
    u64 hint_iterator = 0;
    std::vector<u64> ticks;
};

class CommandPool final : public ResourcePool {
public:
    CommandPool(const Instance& instance, Semaphore* master_semaphore);
    ~CommandPool() override;

    /// A primary command buffer that the GPU no longer uses; the caller begins it.
    vk::CommandBuffer Commit();

protected:
    void Allocate(std::size_t begin, std::size_t end) override;

private:
    const Instance& instance;
    vk::CommandPool cmd_pool;
    std::vector<vk::CommandBuffer> cmd_buffers;
};

} // namespace Vulkan
