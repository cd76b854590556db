// The fault manager: shaders that read guest memory directly set one bit per
// guest page they found without a GPU-cached buffer in the fault buffer. Once
// per frame in which such shaders ran, a small compute shader turns the set
// bits into page addresses in one of eight download slots and clears the
// bitmap; once the GPU has passed that submission the addresses are merged
// into ranges and the buffer cache is asked for each, so later draws find the
// memory cached and resident.
#pragma once

#include <array>
#include <vector>

#include "gpu/video_core/buffer_cache/buffer.h"
#include "gpu/video_core/buffer_cache/range_set.h"

namespace Vulkan {
class Instance;
class Scheduler;
} // namespace Vulkan

namespace VideoCore {

class BufferCache;

class FaultManager {
public:
    static constexpr u32 kSlots = 8;
    static constexpr u64 kSlotBytes = 8192;
    static constexpr u32 kMaxPageFaults = 1024;

    FaultManager(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler,
                 BufferCache& cache, u32 page_bits, u64 fault_bits);
    ~FaultManager();
    FaultManager(const FaultManager&) = delete;
    FaultManager& operator=(const FaultManager&) = delete;

    /// Records the parse into the current command buffer and defers the
    /// CPU side until the GPU has passed this tick.
    void ProcessFaultBuffer();

    Buffer& GetFaultBuffer() {
        return fault_buffer;
    }
    u64 PageSize() const {
        return page_size;
    }
    /// The merged ranges of the latest parse (requested from the cache).
    const RangeSet& LastFaultRanges() const {
        return fault_ranges;
    }
    u64 LastFaultCount() const {
        return last_count;
    }

private:
    void Parse(u32 slot);

    const Vulkan::Instance& instance;
    Vulkan::Scheduler& scheduler;
    BufferCache& cache;
    u32 page_bits;
    u64 page_size;
    u64 fault_bits;
    Buffer fault_buffer;
    Buffer download_buffer;
    std::array<u64, kSlots> slot_ticks{};
    u32 current_slot = 0;
    RangeSet fault_ranges;
    u64 last_count = 0;
    vk::DescriptorSetLayout set_layout{};
    vk::PipelineLayout pipeline_layout{};
    vk::Pipeline pipeline{};
};

} // namespace VideoCore
