// Sparse arenas on a Vulkan device with sparse binding and residency for
// buffers: 4 GiB sparse buffers, device memory per request, binds submitted
// with vkQueueBindSparse on the graphics queue and waited for on a timeline.
#include <bit>
#include <vector>

#include "gpu/shim/assert.h"
#include "gpu/video_core/buffer_cache/arena_backend.h"
#include "gpu/video_core/renderer_vulkan/vk_check.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/renderer_vulkan/vk_master_semaphore.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"
#include "gpu/video_core/renderer_vulkan/vk_loss_stop.h"

namespace VideoCore {

namespace {

// Floor for the block size computed in MakeVulkanSparseDevice; a larger alignment reported by the
// driver wins over it.
constexpr u64 kMinBlock = 16384;
// Usage given to the memory requirements query below. In Vulkan the reported alignment and memory
// types may depend on it.
constexpr vk::BufferUsageFlags kArenaUsage =
    vk::BufferUsageFlagBits::eTransferSrc | vk::BufferUsageFlagBits::eTransferDst |
    vk::BufferUsageFlagBits::eUniformBuffer | vk::BufferUsageFlagBits::eStorageBuffer |
    vk::BufferUsageFlagBits::eIndexBuffer | vk::BufferUsageFlagBits::eVertexBuffer |
    vk::BufferUsageFlagBits::eIndirectBuffer | vk::BufferUsageFlagBits::eShaderDeviceAddress;

// SparseDevice passes device memory around as plain u64 values. FromHandle must stay the exact
// inverse, since SubmitBinds turns the numbers back into Vulkan handles.
u64 ToHandle(vk::DeviceMemory memory) {
    return reinterpret_cast<u64>(static_cast<VkDeviceMemory>(memory));
}
vk::DeviceMemory FromHandle(u64 handle) {
    return vk::DeviceMemory{reinterpret_cast<VkDeviceMemory>(handle)};
}

// Each instance owns the device memory it hands out and the timeline its bind batches signal.
// Block size and memory type are fixed at construction, after MakeVulkanSparseDevice has queried
// them.
class VulkanSparseDevice final : public SparseDevice {
public:
    VulkanSparseDevice(const Vulkan::Instance& instance_, u32 block_bits_, u32 memory_type_)
        : instance{instance_}, block_bits{block_bits_}, memory_type{memory_type_},
          bind_semaphore{instance_} {}
    // Allocations are released only here, so memory whose ranges were unbound stays allocated
    // until then. Vulkan requires that no pending GPU work still uses the memory at this point.
    ~VulkanSparseDevice() override {
        const vk::Device device = instance.GetDevice();
        for (vk::DeviceMemory memory : memories) {
            device.freeMemory(memory, nullptr, Vulkan::Dispatcher());
        }
    }

    // 1 << 32 bytes is 4 GiB, the same size MakeVulkanSparseDevice queries requirements for;
    // change both together.
    u32 ArenaBits() const override {
        return 32;
    }
    u32 BlockBits() const override {
        return block_bits;
    }
    std::unique_ptr<Buffer> CreateArena(u64 base, u64 size) override {
        return std::make_unique<Buffer>(instance, base, size, MemoryType::Sparse,
                                        std::string_view{});
    }
    // The size goes to Vulkan as given, without rounding to a block. The returned number stays
    // owned by this object.
    u64 AllocateMemory(u64 size) override {
        // Vulkan demands this flag for memory bound to buffers that have shader device address
        // usage.
        const vk::MemoryAllocateFlagsInfo flags{.flags = vk::MemoryAllocateFlagBits::eDeviceAddress};
        const vk::MemoryAllocateInfo info{
            .pNext = &flags, .allocationSize = size, .memoryTypeIndex = memory_type};
        vk::DeviceMemory memory{};
        Vulkan::Check(instance.GetDevice().allocateMemory(&info, nullptr, &memory,
                                                          Vulkan::Dispatcher()));
        memories.push_back(memory);
        return ToHandle(memory);
    }
    // Puts the binds of all records into one batch, with one buffer entry per record, and makes
    // info wait for that batch on the GPU instead of blocking the CPU. Even an empty span submits
    // a batch, which then only signals its tick.
    void SubmitBinds(std::span<const ArenaBinds> records, Vulkan::SubmitInfo& info) override {
        // The outer vector gets its full size up front: the entries in buffers point into the
        // inner vectors, which must stay in place until bindSparse returns.
        std::vector<std::vector<vk::SparseMemoryBind>> binds(records.size());
        std::vector<vk::SparseBufferMemoryBindInfo> buffers;
        for (std::size_t i = 0; i < records.size(); ++i) {
            for (const auto& bind : records[i].binds) {
                // A memory value of 0 becomes a null handle, which Vulkan takes as a request to
                // unbind the range.
                binds[i].push_back({bind.resource_offset, bind.size, FromHandle(bind.memory),
                                    bind.memory_offset, {}});
            }
            // data() is taken only after the inner vector is complete, as a later push_back could
            // move its elements.
            buffers.push_back({records[i].arena->Handle(), static_cast<u32>(binds[i].size()),
                               binds[i].data()});
        }
        const u64 value = bind_semaphore.NextTick();
        // A timeline semaphore needs its signal value passed through pNext; the batch signals
        // exactly the value that info waits for.
        const vk::TimelineSemaphoreSubmitInfo timeline{.signalSemaphoreValueCount = 1,
                                                       .pSignalSemaphoreValues = &value};
        const vk::Semaphore signal = bind_semaphore.Handle();
        const vk::BindSparseInfo bind_info{
            .pNext = &timeline,
            .bufferBindCount = static_cast<u32>(buffers.size()),
            .pBufferBinds = buffers.data(),
            .signalSemaphoreCount = 1,
            .pSignalSemaphores = &signal,
        };
        info.AddWait(signal, value);
        const vk::Result result =
            instance.GetGraphicsQueue().bindSparse(1, &bind_info, {}, Vulkan::Dispatcher());
        // A lost device is handled apart from other errors, before the general check sees the
        // result.
        if (result == vk::Result::eErrorDeviceLost) {
            Vulkan::StopOnLostDevice("binding sparse memory");
        }
        Vulkan::Check(result);
    }

private:
    const Vulkan::Instance& instance;
    // Base-2 logarithm of the bind granularity, for example 16 for 64 KiB blocks.
    u32 block_bits;
    u32 memory_type;
    Vulkan::Semaphore bind_semaphore;
    // Every allocation made by AllocateMemory, kept for the destructor.
    std::vector<vk::DeviceMemory> memories;
};

} // namespace

// Returns null when the device lacks either sparse feature, so callers must be ready for no sparse
// device at all.
std::unique_ptr<SparseDevice> MakeVulkanSparseDevice(const Vulkan::Instance& instance) {
    const vk::PhysicalDevice physical = instance.GetPhysicalDevice();
    const vk::PhysicalDeviceFeatures features = physical.getFeatures(Vulkan::Dispatcher());
    if (!features.sparseBinding || !features.sparseResidencyBuffer) {
        return nullptr;
    }
    const vk::BufferCreateInfo create_info{
        .flags = vk::BufferCreateFlagBits::eSparseBinding |
                 vk::BufferCreateFlagBits::eSparseResidency,
        .size = u64{1} << 32,
        .usage = kArenaUsage,
        .sharingMode = vk::SharingMode::eExclusive,
    };
    // This query takes only the create info, so no 4 GiB buffer has to be created to learn its
    // requirements.
    const vk::DeviceBufferMemoryRequirements query{.pCreateInfo = &create_info};
    const vk::MemoryRequirements2 requirements =
        instance.GetDevice().getBufferMemoryRequirements(query, Vulkan::Dispatcher());
    // At least 1, because the next line divides by it.
    const u64 alignment = std::max<u64>(requirements.memoryRequirements.alignment, 1);
    // Rounds the larger of alignment and floor up to a multiple of the alignment. With alignment
    // 4096 this is 20479 / 4096 * 4096 = 16384; with 65536 it is 131071 / 65536 * 65536 = 65536.
    const u64 block = (std::max(alignment, kMinBlock) + alignment - 1) / alignment * alignment;
    // The block size is passed on only as a bit count, which can express nothing but powers of 2.
    ASSERT_MSG(std::has_single_bit(block), "Sparse block size {} is not a power of 2", block);
    const vk::PhysicalDeviceMemoryProperties props =
        physical.getMemoryProperties(Vulkan::Dispatcher());
    // Takes the lowest-numbered type that the requirements allow and that is device-local.
    for (u32 i = 0; i < props.memoryTypeCount; ++i) {
        if ((requirements.memoryRequirements.memoryTypeBits & (1u << i)) != 0 &&
            (props.memoryTypes[i].propertyFlags & vk::MemoryPropertyFlagBits::eDeviceLocal)) {
            return std::make_unique<VulkanSparseDevice>(
                instance, static_cast<u32>(std::countr_zero(block)), i);
        }
    }
    ASSERT_MSG(false, "No device-local memory type for sparse buffers");
    return nullptr;
}

} // namespace VideoCore
